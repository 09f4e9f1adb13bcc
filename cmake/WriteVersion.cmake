# cmake -DSOURCE=<checkout> -DOUT=<file> -DFALLBACK=<version> -P WriteVersion.cmake
# Writes the version of the checkout, as the program derives it in a checkout: from
# `git describe --tags --abbrev=0` (the tag) and `git describe --tags --dirty=.dev` (the
# whole), the text after the tag with its first "-" turned into ".dev" and the next into
# "+" (1.4.0-12-g3f2a9c1 -> 1.4.0.dev12+g3f2a9c1). FALLBACK when there is no git or no tag.
# The file is rewritten only when its text changes, so an unchanged version rebuilds nothing.
set(version "${FALLBACK}")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" describe --tags --abbrev=0 WORKING_DIRECTORY "${SOURCE}"
                  OUTPUT_VARIABLE tag RESULT_VARIABLE tag_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND "${GIT_PROGRAM}" describe --tags --dirty=.dev WORKING_DIRECTORY "${SOURCE}"
                  OUTPUT_VARIABLE full RESULT_VARIABLE full_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(tag_rc EQUAL 0 AND full_rc EQUAL 0 AND NOT tag STREQUAL "")
    string(LENGTH "${tag}" tag_length)
    string(SUBSTRING "${full}" ${tag_length} -1 tail)
    foreach(replacement ".dev" "+")
      string(FIND "${tail}" "-" at)
      if(at GREATER_EQUAL 0)
        string(SUBSTRING "${tail}" 0 ${at} head)
        math(EXPR rest "${at} + 1")
        string(SUBSTRING "${tail}" ${rest} -1 after)
        set(tail "${head}${replacement}${after}")
      endif()
    endforeach()
    set(version "${tag}${tail}")
  endif()
endif()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL "${version}\n")
  file(WRITE "${OUT}" "${version}\n")
endif()
