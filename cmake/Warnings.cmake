# orben_warnings(<target>): the project's warning level for the compiler in use. The code is
# kept free of warnings at this level (GCC and Clang: -Wall -Wextra; MSVC: /W4).
function(orben_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
endfunction()
