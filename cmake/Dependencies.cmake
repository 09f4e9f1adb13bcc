set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg Network Test)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig)

# libssh, toml++ and cpp-httplib are found as CMake packages first (vcpkg, Homebrew, a
# cross-built prefix), then through pkg-config (Debian, MSYS2), and the two header-only ones
# by their header last. Whichever way found them, the client links them under the names of
# the pkg-config route: PkgConfig::LIBSSH, PkgConfig::TOMLPLUSPLUS, PkgConfig::CPPHTTPLIB and
# HTTPLIB_INCLUDE_DIR.

# orben_interface_target(<name> <link-target>): <name> as an interface target that hands on
# <link-target>. Imported targets made here are visible in every subdirectory.
function(orben_interface_target name link_target)
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${link_target})
endfunction()

# orben_pkg_config(<prefix> <module>): pkg_check_modules with an imported target, when
# pkg-config is there.
macro(orben_pkg_config prefix module)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  endif()
endmacro()

# libssh 0.10: its CMake package names the library "ssh" (0.11 adds ssh::ssh).
find_package(libssh 0.10 CONFIG QUIET)
if(libssh_FOUND AND (TARGET ssh::ssh OR TARGET ssh))
  if(TARGET ssh::ssh)
    orben_interface_target(PkgConfig::LIBSSH ssh::ssh)
  else()
    orben_interface_target(PkgConfig::LIBSSH ssh)
  endif()
  message(STATUS "libssh ${libssh_VERSION}: CMake package")
else()
  orben_pkg_config(LIBSSH libssh>=0.10)
  if(NOT LIBSSH_FOUND)
    message(FATAL_ERROR "libssh 0.10 not found (neither its CMake package nor pkg-config's libssh)")
  endif()
endif()

# toml++: a shared library on Debian, header-only elsewhere (TOML_HEADER_ONLY=1).
find_package(tomlplusplus 3 CONFIG QUIET)
if(tomlplusplus_FOUND)
  orben_interface_target(PkgConfig::TOMLPLUSPLUS tomlplusplus::tomlplusplus)
else()
  orben_pkg_config(TOMLPLUSPLUS tomlplusplus)
  if(NOT TOMLPLUSPLUS_FOUND)
    find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h)
    if(NOT TOMLPLUSPLUS_INCLUDE_DIR)
      message(FATAL_ERROR "toml++ not found (CMake package, pkg-config or toml++/toml.h)")
    endif()
    add_library(PkgConfig::TOMLPLUSPLUS INTERFACE IMPORTED)
    set_target_properties(PkgConfig::TOMLPLUSPLUS PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${TOMLPLUSPLUS_INCLUDE_DIR}"
      INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
  endif()
endif()

# cpp-httplib: Debian builds it as a shared library (with OpenSSL support) whose header holds
# declarations only, so there it is linked, not just included. Its own CMake package
# (httplib::httplib) and a bare httplib.h are the single header-only file.
find_package(httplib CONFIG QUIET)
if(httplib_FOUND)
  orben_interface_target(PkgConfig::CPPHTTPLIB httplib::httplib)
  get_target_property(HTTPLIB_INCLUDE_DIR httplib::httplib INTERFACE_INCLUDE_DIRECTORIES)
  set(HTTPLIB_INCLUDE_DIR "${HTTPLIB_INCLUDE_DIR}" CACHE PATH "Directory of httplib.h")
else()
  orben_pkg_config(CPPHTTPLIB cpp-httplib)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h HINTS ${CPPHTTPLIB_INCLUDE_DIRS} REQUIRED)
  if(NOT CPPHTTPLIB_FOUND)
    add_library(PkgConfig::CPPHTTPLIB INTERFACE IMPORTED)
    set(httplib_libraries OpenSSL::SSL OpenSSL::Crypto)
    if(WIN32)
      list(APPEND httplib_libraries ws2_32 crypt32)
    endif()
    set_target_properties(PkgConfig::CPPHTTPLIB PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${HTTPLIB_INCLUDE_DIR}"
      INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
      INTERFACE_LINK_LIBRARIES "${httplib_libraries}")
  endif()
endif()

# The hardware key's own library, on Linux (and wherever else pkg-config finds it).
orben_pkg_config(YKPERS ykpers-1)
