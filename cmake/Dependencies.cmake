# Every outside library the SDK links, and how the library target takes them in.
include(${CMAKE_CURRENT_LIST_DIR}/KyrelDependencies.cmake)

# The pkg-config modules of these libraries, for kyrel.pc (Boost is header-only and has none).
set(KYREL_PKGCONFIG_REQUIRES
  "openssl >= 3, libcurl, nlohmann_json, opencv4, cairo, libpcsclite, libavformat, libavcodec, libavutil, libswscale, dlib-1")

function(kyrel_link_dependencies target)
  target_link_libraries(${target} PUBLIC
    Threads::Threads OpenSSL::Crypto OpenSSL::SSL CURL::libcurl nlohmann_json::nlohmann_json
    Boost::headers ${OpenCV_LIBS} PkgConfig::KYREL_CAIRO PkgConfig::KYREL_PCSC PkgConfig::KYREL_FFMPEG
    PkgConfig::KYREL_DLIB)
  # OpenCV's targets carry no include folder; the installed package configuration adds the
  # consumer's own OpenCV_INCLUDE_DIRS instead of this machine's.
  target_include_directories(${target} SYSTEM PUBLIC $<BUILD_INTERFACE:${OpenCV_INCLUDE_DIRS}>)
endfunction()
