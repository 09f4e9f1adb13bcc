# Installed layout (also the .deb): <prefix>/lib/orben-client/{bin,client,binaries}.
include(GNUInstallDirs)
set(ORBEN_INSTALL_ROOT "${CMAKE_INSTALL_LIBDIR}/orben-client")
install(TARGETS orben-client RUNTIME DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
install(DIRECTORY client/configs client/images DESTINATION "${ORBEN_INSTALL_ROOT}/client" OPTIONAL)
install(DIRECTORY binaries/ DESTINATION "${ORBEN_INSTALL_ROOT}/binaries" USE_SOURCE_PERMISSIONS OPTIONAL)

# The package carries its version in bin/VERSION, which the installed program reads: the
# version the build tree's program reports (from the checkout) at install time.
install(CODE "
  execute_process(COMMAND \${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen \"$<TARGET_FILE:orben-client>\" --version
                  OUTPUT_VARIABLE orben_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE orben_rc)
  if(orben_rc EQUAL 0 AND NOT orben_version STREQUAL \"\")
    file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORBEN_INSTALL_ROOT}/bin/VERSION\" \"\${orben_version}\\n\")
  endif()")
