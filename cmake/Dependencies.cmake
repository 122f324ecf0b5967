# Every outside library the SDK links. All come from Debian 12 packages that
# scripts/install-deps installs.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio dnn)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PCSC REQUIRED IMPORTED_TARGET libpcsclite)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(DLIB REQUIRED IMPORTED_TARGET dlib-1)
# OpenPACE: only the interoperability tests' card emulator uses it.
pkg_check_modules(EAC IMPORTED_TARGET libeac)

function(kyrel_link_dependencies target)
  target_link_libraries(${target} PUBLIC
    Threads::Threads OpenSSL::Crypto OpenSSL::SSL CURL::libcurl nlohmann_json::nlohmann_json
    Boost::headers ${OpenCV_LIBS} PkgConfig::CAIRO PkgConfig::PCSC PkgConfig::FFMPEG PkgConfig::DLIB)
  target_include_directories(${target} SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
endfunction()
