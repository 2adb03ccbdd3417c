# Packages for users, made with CPack from the install rules:
#   Linux:   cpack -G DEB in build/      -> pelmora_<version>_amd64.deb
#   Windows: cpack -G ZIP in build-win/  -> pelmora-<version>-win64.zip
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VENDOR "Pelmora Converter developers")
# MIT; the .deb names it in /usr/share/doc/pelmora/copyright, the .zip holds LICENSE.txt.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${PELMORA_FILE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Converts block-level location reference CSV files into MapInfo MIF/MID files")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PELMORA_HOMEPAGE_URL})
set(CPACK_PACKAGE_CONTACT "Pelmora Converter <pelmora@pelmora.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  # The programs and their documents, flat in one folder that the user unpacks anywhere.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME pelmora-${CPACK_PACKAGE_VERSION}-win64)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};windows;/")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  # Lines of at most 80 characters, as Debian's tools show them.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Pelmora Converter reads CSV files of Japan's block-level location reference\n"
    "data (code page 932 or UTF-8, or the publisher's zip downloads) and writes\n"
    "MapInfo Interchange Format pairs (.mif and .mid), in latitude/longitude or\n"
    "in a plane rectangular zone. It has a window, pelmora, and a command-line\n"
    "twin, pelmora-convert.")
  # The libraries the programs link, as dpkg-shlibdeps finds them (Qt 6, the C++ runtime).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's own texts in the user's language (the file dialogs, the standard buttons); the
  # libraries' dependencies above are added to this one.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
  # The window's Japanese Gothic face.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
endif()

include(CPack)
