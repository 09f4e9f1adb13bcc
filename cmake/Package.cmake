# Packages, made with `cpack` in the build directory after the build:
#   Linux    orben-client_<version>_<arch>.deb with the installed layout of
#            cmake/Install.cmake under /usr
#   Windows  orben-client-<version>-win64.exe, an NSIS installer of the install tree (program
#            folder, Start menu entry, uninstaller)
#   macOS    orben-client-<version>-macos.dmg holding orben-client.app
set(CPACK_PACKAGE_NAME "orben-client")
set(CPACK_PACKAGE_VENDOR "Veltrane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Pallix and Zorvin clusters and the Tessik cloud")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "ORBEN Client maintainers <orben-client@localhost>")
# Only the client: the tests, the site programs and the benchmarks are not installed.
set(CPACK_STRIP_FILES OFF)

if(WIN32)
  set(CPACK_GENERATOR "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "orben-client-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "ORBEN Client")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "ORBEN Client")
  set(CPACK_NSIS_DISPLAY_NAME "ORBEN Client")
  set(CPACK_NSIS_PACKAGE_NAME "ORBEN Client")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # A Start menu entry for bin\orben-client.exe; the program's icon in Add/Remove Programs.
  set(CPACK_PACKAGE_EXECUTABLES "orben-client" "ORBEN Client")
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY "bin")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\orben-client.exe")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
elseif(APPLE)
  set(CPACK_GENERATOR "DragNDrop")
  set(CPACK_PACKAGE_FILE_NAME "orben-client-${PROJECT_VERSION}-macos")
  set(CPACK_DMG_VOLUME_NAME "ORBEN Client")
else()
  # Library dependencies come from dpkg-shlibdeps; the programs the client starts and Qt's
  # SVG image plugin (loaded at run time, so shlibdeps cannot see it) are named here.
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION "net")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins, tigervnc-viewer")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sshpass, xterm, virt-viewer, xdg-utils")
endif()
include(CPack)
