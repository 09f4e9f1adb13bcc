# The Debian package: `cpack -G DEB` in the build directory (after the build) gives
# orben-client_<version>_<arch>.deb with the installed layout of cmake/Install.cmake under
# /usr. Library dependencies come from dpkg-shlibdeps; the programs the client starts and
# Qt's SVG image plugin (loaded at run time, so shlibdeps cannot see it) are named here.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orben-client")
set(CPACK_PACKAGE_VENDOR "Veltrane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for the Pallix and Zorvin clusters and the Tessik cloud")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_CONTACT "ORBEN Client maintainers <orben-client@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins, tigervnc-viewer")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sshpass, xterm, virt-viewer, xdg-utils")
# Only the client: the tests, the site programs and the benchmarks are not installed.
set(CPACK_STRIP_FILES OFF)
include(CPack)
