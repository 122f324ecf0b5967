# What `cmake --install` puts under the prefix, for a host program outside this tree:
#   lib/libkyrel.a                         the library
#   include/kyrel/...                      its headers, as the tree includes them (no test support)
#   share/kyrel/Kyrel.bundle/              the resource bundle the library finds by itself
#   lib/cmake/Kyrel/                       find_package(Kyrel) -> Kyrel::kyrel with every dependency
#   lib/pkgconfig/kyrel.pc                 the same for pkg-config
# Nothing under the prefix names the source or build tree.
include(CMakePackageConfigHelpers)

set(KYREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kyrel)

install(TARGETS kyrel EXPORT KyrelTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT KyrelTargets NAMESPACE Kyrel:: DESTINATION ${KYREL_CMAKE_DIR})
install(DIRECTORY kyrel/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kyrel
  FILES_MATCHING PATTERN "*.h"
  PATTERN "testsupport" EXCLUDE
  PATTERN "fuzz-seeds" EXCLUDE)
install(DIRECTORY resources/Kyrel.bundle DESTINATION ${CMAKE_INSTALL_DATADIR}/kyrel)

configure_package_config_file(cmake/KyrelConfig.cmake.in ${CMAKE_BINARY_DIR}/KyrelConfig.cmake
  INSTALL_DESTINATION ${KYREL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KyrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KyrelConfig.cmake ${CMAKE_BINARY_DIR}/KyrelConfigVersion.cmake
  cmake/KyrelDependencies.cmake DESTINATION ${KYREL_CMAKE_DIR})

# pkg-config: a static library only, so its dependencies are public (Requires, not
# Requires.private): `pkg-config --libs kyrel` alone links a host.
set(KYREL_PKGCONFIG_LIBS "-pthread")
if(KYREL_SANITIZE)
  string(APPEND KYREL_PKGCONFIG_LIBS " -fsanitize=${KYREL_SANITIZE}")
endif()
# The prefix is found from the file's own place, so a copied or relocated prefix still works.
file(RELATIVE_PATH KYREL_PKGCONFIG_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KYREL_PKGCONFIG_TO_PREFIX "${KYREL_PKGCONFIG_TO_PREFIX}")
configure_file(cmake/kyrel.pc.in ${CMAKE_BINARY_DIR}/kyrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kyrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
