# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 GCC (posix threads variant, so
# std::thread and std::mutex work) on a Linux host.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
#         -DORBEN_WINDOWS_PREFIX=/var/cache/orben-windows/prefix
#
# ORBEN_WINDOWS_PREFIX (cache variable or environment variable) is the prefix that
# scripts/windows-build fills with the cross-built Qt, OpenSSL, libssh, libcurl, yaml-cpp,
# zlib and the header-only toml++ and cpp-httplib. Packages are searched there and in the
# MinGW sysroot only, never in the host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBEN_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORBEN_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORBEN_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${ORBEN_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

if(NOT ORBEN_WINDOWS_PREFIX)
  if(DEFINED ENV{ORBEN_WINDOWS_PREFIX})
    set(ORBEN_WINDOWS_PREFIX "$ENV{ORBEN_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{ORBEN_WINDOWS_CACHE})
    set(ORBEN_WINDOWS_PREFIX "$ENV{ORBEN_WINDOWS_CACHE}/prefix")
  else()
    set(ORBEN_WINDOWS_PREFIX /var/cache/orben-windows/prefix)
  endif()
endif()
# try_compile() projects read this file again: hand the prefix on to them.
set(ENV{ORBEN_WINDOWS_PREFIX} "${ORBEN_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBEN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${ORBEN_WINDOWS_PREFIX}" /usr/${ORBEN_MINGW_TRIPLET})
list(APPEND CMAKE_PREFIX_PATH "${ORBEN_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files only (they hold absolute paths into it).
set(ENV{PKG_CONFIG_LIBDIR} "${ORBEN_WINDOWS_PREFIX}/lib/pkgconfig:${ORBEN_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's build and host tools (moc, rcc, uic) are Debian's, of the same Qt version.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt for moc, rcc and uic")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")

# Windows programs built here run under Wine (tests through ctest, the deploy check).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run" CACHE FILEPATH "")
