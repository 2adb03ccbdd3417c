# The Linux programs are hardened as Debian hardens its own packages: the C library's checked
# forms of the string and memory calls wherever the compiler knows a buffer's size
# (_FORTIFY_SOURCE, which needs the optimiser), and every symbol bound at start, so that the
# relocations can be made read-only before any input is read (-z relro -z now).
# Sanitizer and fuzzer builds keep their own checks instead: they replace the same calls.
if(NOT WIN32 AND NOT MSVC AND NOT PELMORA_SANITIZE AND NOT PELMORA_BUILD_FUZZERS)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
