# Install-time part of cmake/InstallWindows.cmake: copies into <prefix>/bin every DLL that the
# program and the Qt plugins load, directly or through another DLL, found in
# ORBEN_DEPLOY_DIRS. What is found nowhere there is Windows' own (kernel32, ws2_32, ...).
#
# Set by the install rule: ORBEN_DEPLOY_PROGRAM, ORBEN_DEPLOY_MODULES (the plugins),
# ORBEN_DEPLOY_DIRS, ORBEN_DEPLOY_OBJDUMP, ORBEN_DEPLOY_CROSS, ORBEN_DEPLOY_LOOKUP.
set(search_dirs ${ORBEN_DEPLOY_DIRS})
if(ORBEN_DEPLOY_CROSS)
  # Read the import tables with MinGW's objdump.
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${ORBEN_DEPLOY_OBJDUMP}")
endif()
if(NOT CMAKE_HOST_WIN32)
  # CMake looks the DLL names up in lower case, as Windows would without caring for case; on
  # a case-sensitive file system it finds them through lower-case links.
  file(REMOVE_RECURSE "${ORBEN_DEPLOY_LOOKUP}")
  file(MAKE_DIRECTORY "${ORBEN_DEPLOY_LOOKUP}")
  foreach(dir IN LISTS ORBEN_DEPLOY_DIRS)
    file(GLOB dlls "${dir}/*.dll")
    foreach(dll IN LISTS dlls)
      get_filename_component(name "${dll}" NAME)
      string(TOLOWER "${name}" lower)
      if(NOT EXISTS "${ORBEN_DEPLOY_LOOKUP}/${lower}")
        file(CREATE_LINK "${dll}" "${ORBEN_DEPLOY_LOOKUP}/${lower}" SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  set(search_dirs "${ORBEN_DEPLOY_LOOKUP}")
endif()

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES "${ORBEN_DEPLOY_PROGRAM}"
  MODULES ${ORBEN_DEPLOY_MODULES}
  DIRECTORIES ${search_dirs}
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_EXCLUDE_REGEXES "[Ss][Yy][Ss][Tt][Ee][Mm]32"
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved)

# The real files, under their own names.
set(files "")
foreach(dll IN LISTS resolved)
  file(REAL_PATH "${dll}" real)
  list(APPEND files "${real}")
endforeach()
list(REMOVE_DUPLICATES files)
message(STATUS "Windows' own DLLs (not copied): ${unresolved}")
file(INSTALL ${files} DESTINATION "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
