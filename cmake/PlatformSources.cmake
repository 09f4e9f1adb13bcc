# Platform code sits in files named *_linux.cpp, *_windows.cpp and *_macos.cpp; only the
# ones for the platform being built are compiled. *_posix.cpp holds what Linux and macOS
# share and is compiled on both. Everything else in a folder is portable.
if(WIN32)
  set(ORBEN_PLATFORM windows)
  # windows.h defines min and max as macros unless told not to; they break std::min/max.
  # Its GDI part (wingdi.h, which libssh.h and winsock2.h bring in) defines ERROR and other
  # plain words as macros, clobbering names such as LogLevel::ERROR; the client draws only
  # through Qt and calls no GDI function, so GDI's declarations stay out.
  add_compile_definitions(NOMINMAX NOGDI)
elseif(APPLE)
  set(ORBEN_PLATFORM macos)
else()
  set(ORBEN_PLATFORM linux)
endif()

# orben_collect_sources(<out-var> <glob>... [RECURSE]): the files matching the globs (in
# subfolders too with RECURSE), minus the platform files of other platforms.
function(orben_collect_sources out)
  set(globs ${ARGN})
  if("RECURSE" IN_LIST globs)
    list(REMOVE_ITEM globs RECURSE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${globs})
  else()
    file(GLOB found CONFIGURE_DEPENDS ${globs})
  endif()
  set(result "")
  foreach(f IN LISTS found)
    get_filename_component(stem "${f}" NAME_WE)
    if(stem MATCHES "_(linux|windows|macos)$" AND NOT stem MATCHES "_${ORBEN_PLATFORM}$")
      continue()
    endif()
    if(stem MATCHES "_posix$" AND ORBEN_PLATFORM STREQUAL "windows")
      continue()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
