# Finds every outside library the SDK links. The build includes it, and so does the installed
# package configuration (KyrelConfig.cmake), so a program that links Kyrel::kyrel finds the
# same libraries the SDK was built against. All come from Debian 12 packages that
# scripts/install-deps installs.
#
# The pkg-config targets carry a KYREL_ prefix so that a consumer's own pkg_check_modules()
# calls (say for a smaller set of FFmpeg modules) cannot redefine what the SDK links.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio dnn calib3d)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KYREL_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(KYREL_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(KYREL_PCSC REQUIRED IMPORTED_TARGET libpcsclite)
pkg_check_modules(KYREL_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
pkg_check_modules(KYREL_DLIB REQUIRED IMPORTED_TARGET dlib-1)
