# Installed layout (also the .deb):
#   <prefix>/lib/orben-client/bin/orben-client   the program and its VERSION file (the
#                                                 unpack directory: find_exe looks here first)
#   <prefix>/lib/orben-client/client/{configs,images}   client_directory(): site files, the
#                                                 installation settings, icons
#   <prefix>/lib/orben-client/binaries/           programs shipped beside the client
#   <prefix>/bin/orben-client                     symlink for the command search path
#   <prefix>/share/applications, share/icons      desktop entry and icon
# The program recognises this layout from its own location (client/constants.cpp), so it
# needs no configuration to find its files.
include(GNUInstallDirs)
set(ORBEN_INSTALL_ROOT "${CMAKE_INSTALL_LIBDIR}/orben-client")
install(TARGETS ${ORBEN_INSTALLED_PROGRAM} RUNTIME DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
install(DIRECTORY client/configs client/images DESTINATION "${ORBEN_INSTALL_ROOT}/client" OPTIONAL)
install(DIRECTORY binaries/ DESTINATION "${ORBEN_INSTALL_ROOT}/binaries" USE_SOURCE_PERMISSIONS OPTIONAL)
install(FILES packaging/orben-client.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/orben-client.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# A relative link, so the staged tree of the package points into itself.
file(RELATIVE_PATH ORBEN_LINK_TARGET "/${CMAKE_INSTALL_BINDIR}" "/${ORBEN_INSTALL_ROOT}/bin/orben-client")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${ORBEN_LINK_TARGET}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orben-client\" SYMBOLIC)")

# The package carries its version in bin/VERSION, which the installed program reads (and by
# which it knows it runs installed). The build writes it at every build from the checkout
# (cmake/WriteVersion.cmake, the project's version without a tag); installing only copies it.
set(ORBEN_VERSION_FILE "${CMAKE_BINARY_DIR}/generated/VERSION")
add_custom_target(orben_version_file ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${ORBEN_VERSION_FILE}
          -DFALLBACK=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${ORBEN_VERSION_FILE}
  COMMENT "Version file"
  VERBATIM)
install(FILES "${ORBEN_VERSION_FILE}" DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
