# Installed layout on Linux (also the .deb):
#   <prefix>/lib/orben-client/bin/orben-client   the program and its VERSION file (the
#                                                 unpack directory: find_exe looks here first)
#   <prefix>/lib/orben-client/client/{configs,images}   client_directory(): site files, the
#                                                 installation settings, icons
#   <prefix>/lib/orben-client/binaries/           programs shipped beside the client
#   <prefix>/bin/orben-client                     symlink for the command search path
#   <prefix>/share/applications, share/icons      desktop entry and icon
# The program recognises this layout from its own location (client/constants.cpp), so it
# needs no configuration to find its files.
#
# On Windows the same tree sits directly in the install folder (bin\, client\, binaries\);
# bin\ also holds the DLLs the program loads and Qt's plugins in their folders (platforms\,
# styles\, imageformats\, iconengines\, tls\), so the folder runs as it is (the deploy folder
# of scripts/windows-build, and what the NSIS installer unpacks).
#
# On macOS the program is a bundle, orben-client.app, with the site files, icons and shipped
# programs in Contents/Resources/{client,binaries} and the VERSION file beside the program in
# Contents/MacOS; Qt's macdeployqt puts the frameworks and plugins inside. The program finds
# its files at <program>/../Resources/client there (client/constants.cpp).
include(GNUInstallDirs)

# The VERSION file: the build writes it at every build from the checkout
# (cmake/WriteVersion.cmake, the project's version without a tag); installing only copies it.
# The installed program reads it, and knows by it that it runs installed.
set(ORBEN_VERSION_FILE "${CMAKE_BINARY_DIR}/generated/VERSION")
add_custom_target(orben_version_file ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${ORBEN_VERSION_FILE}
          -DFALLBACK=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${ORBEN_VERSION_FILE}
  COMMENT "Version file"
  VERBATIM)

if(WIN32)
  include(cmake/InstallWindows.cmake)
elseif(APPLE)
  set_target_properties(${ORBEN_INSTALLED_PROGRAM} PROPERTIES
    MACOSX_BUNDLE ON
    MACOSX_BUNDLE_BUNDLE_NAME "ORBEN Client"
    MACOSX_BUNDLE_GUI_IDENTIFIER "org.veltrane.orben-client"
    MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
  install(TARGETS ${ORBEN_INSTALLED_PROGRAM} BUNDLE DESTINATION .)
  set(ORBEN_BUNDLE orben-client.app)
  install(DIRECTORY client/configs client/images DESTINATION "${ORBEN_BUNDLE}/Contents/Resources/client" OPTIONAL)
  install(DIRECTORY binaries/ DESTINATION "${ORBEN_BUNDLE}/Contents/Resources/binaries" USE_SOURCE_PERMISSIONS OPTIONAL)
  install(FILES "${ORBEN_VERSION_FILE}" DESTINATION "${ORBEN_BUNDLE}/Contents/MacOS")
  # macdeployqt copies Qt's frameworks and plugins and the other libraries into the bundle.
  qt_generate_deploy_app_script(TARGET ${ORBEN_INSTALLED_PROGRAM} OUTPUT_SCRIPT ORBEN_DEPLOY_SCRIPT
                                NO_UNSUPPORTED_PLATFORM_ERROR)
  install(SCRIPT "${ORBEN_DEPLOY_SCRIPT}")
else()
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
  install(FILES "${ORBEN_VERSION_FILE}" DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
endif()
