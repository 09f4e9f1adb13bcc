# Platform code sits in files named *_linux.cpp, *_windows.cpp and *_macos.cpp; only the
# ones for the platform being built are compiled. Everything else in a folder is portable.
if(WIN32)
  set(ORBEN_PLATFORM windows)
elseif(APPLE)
  set(ORBEN_PLATFORM macos)
else()
  set(ORBEN_PLATFORM linux)
endif()

# orben_collect_sources(<out-var> <glob>...): the files matching the globs, minus the
# platform files of other platforms.
function(orben_collect_sources out)
  file(GLOB found CONFIGURE_DEPENDS ${ARGN})
  set(result "")
  foreach(f IN LISTS found)
    get_filename_component(stem "${f}" NAME_WE)
    if(stem MATCHES "_(linux|windows|macos)$" AND NOT stem MATCHES "_${ORBEN_PLATFORM}$")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
