# What a Debian user finds beside the programs: the man pages in English and Japanese (from
# the Markdown in docs/man, by pandoc), the copyright file, the changelog and the shell
# completion. The Windows documents are made in src/win32.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

find_program(PELMORA_GZIP gzip REQUIRED)
find_program(PELMORA_PANDOC pandoc)
set(PELMORA_DOCUMENTS_DIR ${CMAKE_BINARY_DIR}/documents)
set(documents)

if(PELMORA_PANDOC)
  set(pages pelmora-convert)
  if(TARGET pelmora)
    list(APPEND pages pelmora)
  endif()
  foreach(page IN LISTS pages)
    foreach(language en ja)
      if(language STREQUAL "en")
        set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.md)
        set(folder man1)
      else()
        set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.${language}.1.md)
        set(folder ${language}/man1)
      endif()
      set(page_file ${PELMORA_DOCUMENTS_DIR}/man/${folder}/${page}.1)
      add_custom_command(OUTPUT ${page_file}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PELMORA_DOCUMENTS_DIR}/man/${folder}
        COMMAND ${PELMORA_PANDOC} --standalone --from markdown-smart+east_asian_line_breaks
                --to man --lua-filter ${PROJECT_SOURCE_DIR}/docs/man/cjk-breaks.lua
                --metadata "footer=pelmora ${PELMORA_FILE_VERSION}"
                --metadata "date=${PELMORA_RELEASE_DATE}"
                --output ${page_file} ${source}
        COMMAND ${PELMORA_GZIP} -9 --no-name --keep --force ${page_file}
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/docs/man/cjk-breaks.lua
        VERBATIM)
      list(APPEND documents ${page_file}.gz)
      if(language STREQUAL "en")
        install(FILES ${page_file}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
      else()
        install(FILES ${page_file}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${language}/man1)
      endif()
    endforeach()
  endforeach()
else()
  message(WARNING "pandoc was not found: the man pages are not made (scripts/setup.sh installs it)")
endif()

# Debian's changelog.gz is the project's CHANGELOG.md as it stands.
add_custom_command(OUTPUT ${PELMORA_DOCUMENTS_DIR}/changelog.gz
  COMMAND sh -c "\"$0\" -9 --no-name -c \"$1\" > \"$2\""
          ${PELMORA_GZIP} ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PELMORA_DOCUMENTS_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
list(APPEND documents ${PELMORA_DOCUMENTS_DIR}/changelog.gz)
add_custom_target(pelmora_documents ALL DEPENDS ${documents})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pelmora)
install(FILES ${PELMORA_DOCUMENTS_DIR}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/resources/pelmora-convert.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pelmora-convert)
