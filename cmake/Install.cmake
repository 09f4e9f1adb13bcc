# Installed layout (also the .deb): <prefix>/lib/orben-client/{bin,client,binaries}.
include(GNUInstallDirs)
set(ORBEN_INSTALL_ROOT "${CMAKE_INSTALL_LIBDIR}/orben-client")
install(TARGETS orben-client RUNTIME DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
install(DIRECTORY client/configs client/images DESTINATION "${ORBEN_INSTALL_ROOT}/client" OPTIONAL)
install(DIRECTORY binaries/ DESTINATION "${ORBEN_INSTALL_ROOT}/binaries" USE_SOURCE_PERMISSIONS OPTIONAL)
