# Every outside library the SDK links, and how the library target takes them in.
include(${CMAKE_CURRENT_LIST_DIR}/KyrelDependencies.cmake)

# Libraries of the tests only, so not part of the installed package's dependencies.
# Window tests read the X server's pixels back (XGetImage); only the test program links it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# OpenPACE: only the interoperability tests' card emulator uses it.
pkg_check_modules(EAC IMPORTED_TARGET libeac)

# The pkg-config modules of these libraries, for kyrel.pc (Boost is header-only and has none).
set(KYREL_PKGCONFIG_REQUIRES
  "openssl >= 3, libcurl, nlohmann_json, opencv4, cairo, sdl2, libpcsclite, libavformat, libavcodec, libavutil, libswscale, dlib-1")

function(kyrel_link_dependencies target)
  target_link_libraries(${target} PUBLIC
    Threads::Threads OpenSSL::Crypto OpenSSL::SSL CURL::libcurl nlohmann_json::nlohmann_json
    Boost::headers ${OpenCV_LIBS} PkgConfig::KYREL_CAIRO PkgConfig::KYREL_SDL2 PkgConfig::KYREL_PCSC
    PkgConfig::KYREL_FFMPEG PkgConfig::KYREL_DLIB
    # dlib's pkg-config file hands its LAPACK and BLAS as link options, which come before the
    # objects and are dropped by --as-needed; named here they follow the objects that need them.
    lapack blas)
  # OpenCV's targets carry no include folder; the installed package configuration adds the
  # consumer's own OpenCV_INCLUDE_DIRS instead of this machine's.
  target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${OpenCV_INCLUDE_DIRS}>)
endfunction()
