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
install(TARGETS orben-client RUNTIME DESTINATION "${ORBEN_INSTALL_ROOT}/bin")
install(DIRECTORY client/configs client/images DESTINATION "${ORBEN_INSTALL_ROOT}/client" OPTIONAL)
install(DIRECTORY binaries/ DESTINATION "${ORBEN_INSTALL_ROOT}/binaries" USE_SOURCE_PERMISSIONS OPTIONAL)
install(FILES packaging/orben-client.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/orben-client.svg DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# A relative link, so the staged tree of the package points into itself.
file(RELATIVE_PATH ORBEN_LINK_TARGET "/${CMAKE_INSTALL_BINDIR}" "/${ORBEN_INSTALL_ROOT}/bin/orben-client")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${ORBEN_LINK_TARGET}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orben-client\" SYMBOLIC)")

# The package carries its version in bin/VERSION, which the installed program reads: the
# version the build tree's program reports (from the checkout) at install time, or the
# project's version when the checkout has no tag to derive one from.
install(CODE "
  execute_process(COMMAND \${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen \"$<TARGET_FILE:orben-client>\" --version
                  OUTPUT_VARIABLE orben_version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE orben_rc)
  if(NOT orben_rc EQUAL 0 OR orben_version STREQUAL \"\" OR orben_version STREQUAL \"unknown\")
    set(orben_version \"${PROJECT_VERSION}\")
  endif()
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORBEN_INSTALL_ROOT}/bin/VERSION\" \"\${orben_version}\\n\")")
