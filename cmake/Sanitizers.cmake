# Sanitizer builds for the whole tree, selected with -DORBEN_SANITIZE=address|thread.
if(ORBEN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORBEN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ORBEN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORBEN_SANITIZE must be empty, address or thread")
endif()
# Checks that cost too much for a release (e.g. libssh used on its loop's thread only) are
# on in sanitizer builds, which are RelWithDebInfo.
if(NOT ORBEN_SANITIZE STREQUAL "")
  add_compile_definitions(ORBEN_SANITIZE)
endif()

# Fuzz builds instrument the whole tree for coverage, so the parsers in the libraries are
# what libFuzzer explores, not only the small fuzz drivers.
if(ORBEN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
