# Every outside library the SDK links. All come from Debian 12 packages that
# scripts/install-deps installs.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio dnn calib3d)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# Window tests read the X server's pixels back (XGetImage); only the test program links it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET libpcsclite)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(DLIB REQUIRED IMPORTED_TARGET dlib-1)
# OpenPACE: only the interoperability tests' card emulator uses it.
pkg_check_modules(EAC IMPORTED_TARGET libeac)

function(kyrel_link_dependencies target)
  target_link_libraries(${target} PUBLIC
    Threads::Threads OpenSSL::Crypto OpenSSL::SSL CURL::libcurl nlohmann_json::nlohmann_json
    Boost::headers ${OpenCV_LIBS} PkgConfig::CAIRO PkgConfig::SDL2 PkgConfig::PCSC PkgConfig::FFMPEG PkgConfig::DLIB
    # dlib's pkg-config file hands its LAPACK and BLAS as link options, which come before the
    # objects and are dropped by --as-needed; named here they follow the objects that need them.
    lapack blas)
  target_include_directories(${target} SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
endfunction()
