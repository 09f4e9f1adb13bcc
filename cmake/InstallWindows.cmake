# The Windows install tree (see cmake/Install.cmake): bin\orben-client.exe with every DLL it
# loads beside it, Qt's plugins in their folders below bin\, client\ and binaries\ beside bin\.
#
# The DLLs are the program's and the plugins' runtime dependencies as the linker recorded
# them (file(GET_RUNTIME_DEPENDENCIES), with objdump when cross-compiling), looked up in the
# folders of Qt, of the other libraries and of the compiler's runtime. What is found nowhere
# there is Windows' own (kernel32, ws2_32, ...), which every Windows has.

# The program is a GUI program: no console window opens with it.
set_target_properties(${ORBEN_INSTALLED_PROGRAM} PROPERTIES WIN32_EXECUTABLE ON)

install(TARGETS ${ORBEN_INSTALLED_PROGRAM} RUNTIME DESTINATION bin)
install(DIRECTORY client/configs client/images DESTINATION client OPTIONAL)
install(DIRECTORY binaries/ DESTINATION binaries USE_SOURCE_PERMISSIONS OPTIONAL)
install(FILES "${ORBEN_VERSION_FILE}" DESTINATION bin)

# Qt loads these at run time, so no import table names them: the platform integrations
# (offscreen too: tests and headless runs), the native style, SVG images and icons, the TLS
# backends and the network information backend.
set(ORBEN_QT_PLUGINS
  platforms:QWindowsIntegrationPlugin platforms:QOffscreenIntegrationPlugin
  styles:QWindowsVistaStylePlugin
  imageformats:QSvgPlugin imageformats:QICOPlugin imageformats:QJpegPlugin imageformats:QGifPlugin
  iconengines:QSvgIconPlugin
  tls:QTlsBackendOpenSSLPlugin tls:QSchannelBackendPlugin
  networkinformation:QNLMNIPlugin)
set(ORBEN_PLUGIN_FILES "")
foreach(entry IN LISTS ORBEN_QT_PLUGINS)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 plugin_dir)
  list(GET entry 1 plugin)
  if(TARGET Qt6::${plugin})
    install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${plugin} LIBRARY DESTINATION bin/${plugin_dir} RUNTIME DESTINATION bin/${plugin_dir})
    list(APPEND ORBEN_PLUGIN_FILES "$<TARGET_FILE:Qt6::${plugin}>")
  endif()
endforeach()

# Where the DLLs are looked up: beside Qt6Core.dll and the libraries found, the compiler's
# runtime for MinGW (libstdc++, libgcc_s, libwinpthread), and ORBEN_WINDOWS_PREFIX.
set(ORBEN_RUNTIME_DIRS "")
foreach(imported Qt6::Core OpenSSL::Crypto CURL::libcurl yaml-cpp)
  if(TARGET ${imported})
    get_target_property(location ${imported} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
      get_target_property(location ${imported} IMPORTED_LOCATION)
    endif()
    if(location)
      get_filename_component(dir "${location}" DIRECTORY)
      list(APPEND ORBEN_RUNTIME_DIRS "${dir}")
    endif()
  endif()
endforeach()
if(ORBEN_WINDOWS_PREFIX)
  list(APPEND ORBEN_RUNTIME_DIRS "${ORBEN_WINDOWS_PREFIX}/bin")
endif()
if(MINGW)
  foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}")
      get_filename_component(dir "${found}" DIRECTORY)
      list(APPEND ORBEN_RUNTIME_DIRS "${dir}")
    endif()
  endforeach()
  # Debian's MinGW keeps libwinpthread-1.dll in the sysroot's lib folder.
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND ORBEN_RUNTIME_DIRS "${root}/bin" "${root}/lib")
  endforeach()
endif()
list(REMOVE_DUPLICATES ORBEN_RUNTIME_DIRS)
set(ORBEN_RUNTIME_DIRS "${ORBEN_RUNTIME_DIRS}" CACHE STRING "Folders searched for the DLLs the program loads")

# The DLLs are copied at install time by cmake/DeployWindowsRuntime.cmake.
install(CODE "
  set(ORBEN_DEPLOY_PROGRAM \"$<TARGET_FILE:${ORBEN_INSTALLED_PROGRAM}>\")
  set(ORBEN_DEPLOY_MODULES \"${ORBEN_PLUGIN_FILES}\")
  set(ORBEN_DEPLOY_DIRS \"${ORBEN_RUNTIME_DIRS}\")
  set(ORBEN_DEPLOY_OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(ORBEN_DEPLOY_CROSS ${CMAKE_CROSSCOMPILING})
  set(ORBEN_DEPLOY_LOOKUP \"${CMAKE_BINARY_DIR}/dll-lookup\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/DeployWindowsRuntime.cmake\")")
