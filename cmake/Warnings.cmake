# Warnings on everywhere; targets opt in through pelmora_set_warnings.
function(pelmora_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wpedantic)
  endif()
endfunction()
