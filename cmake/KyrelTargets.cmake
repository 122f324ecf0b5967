# Tests, fuzz targets and benchmarks are found by name, so adding a file is
# all it takes to add one:
#   kyrel/<folder>/**/FooTest.cpp     -> test executable test_<folder>
#   kyrel/**/FooOverPcscTest.cpp      -> test executable test_pcsc (one test at a time)
#   kyrel/**/testsupport/*.cpp        -> helpers linked into every test
#   sandbox/chip/**/FooTest.cpp       -> test executable test_simchip
#   kyrel/**/FooFuzz.cpp              -> libFuzzer target fuzz_Foo (KYREL_FUZZ)
#   bench/FooBench.cpp                -> benchmark bench_Foo (KYREL_BENCH)

function(kyrel_test_support)
  if(TARGET kyrel_testsupport)
    return()
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kyrel/*/testsupport/*.cpp)
  if(support)
    add_library(kyrel_testsupport STATIC ${support})
  else()
    add_library(kyrel_testsupport INTERFACE)
  endif()
  if(support)
    target_link_libraries(kyrel_testsupport PUBLIC kyrel GTest::gtest)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/kyrel/net/testsupport/SandboxServer.cpp PROPERTIES
      COMPILE_DEFINITIONS "KYREL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
  else()
    target_link_libraries(kyrel_testsupport INTERFACE kyrel)
  endif()
  if(TARGET kyrel_simchip)
    target_link_libraries(kyrel_testsupport INTERFACE kyrel_simchip)
  endif()
endfunction()

# One precompiled header (GoogleTest, GoogleMock, the JSON library) shared by every test executable.
function(kyrel_test_pch)
  if(TARGET kyrel_test_pch)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/kyrel_test_pch.cpp "// precompiled header holder\n")
  add_library(kyrel_test_pch STATIC ${CMAKE_BINARY_DIR}/kyrel_test_pch.cpp)
  target_link_libraries(kyrel_test_pch PRIVATE kyrel kyrel_testsupport GTest::gmock GTest::gtest_main)
  target_precompile_headers(kyrel_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <functional> <map> <memory> <mutex> <optional>
    <string> <vector>)
endfunction()

# kyrel_test_executable(name sources... [RESOURCE_LOCK lock])
function(kyrel_test_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RESOURCE_LOCK" "")
  kyrel_test_pch()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kyrel kyrel_development_bundle kyrel_testsupport GTest::gmock
    GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM kyrel_test_pch)
  set(properties ENVIRONMENT "KYREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(arg_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

function(kyrel_add_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  kyrel_test_support()
  # Tests through pcscd and its virtual reader share one daemon and one port: they
  # build into test_pcsc and never run at the same time.
  file(GLOB_RECURSE pcsc_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kyrel/*OverPcscTest.cpp)
  if(pcsc_tests)
    kyrel_test_executable(test_pcsc ${pcsc_tests} RESOURCE_LOCK pcscd)
    if(TARGET kyrel_openpace_card)
      target_link_libraries(test_pcsc PRIVATE kyrel_openpace_card)
      target_compile_definitions(test_pcsc PRIVATE KYREL_HAVE_OPENPACE=1)
    endif()
  endif()
  file(GLOB folders LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/kyrel ${PROJECT_SOURCE_DIR}/kyrel/*)
  foreach(folder IN LISTS folders)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/kyrel/${folder})
      continue()
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kyrel/${folder}/*Test.cpp)
    list(FILTER tests EXCLUDE REGEX "OverPcscTest\\.cpp$")
    if(NOT tests)
      continue()
    endif()
    kyrel_test_executable(test_${folder} ${tests})
  endforeach()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sandbox/chip/*Test.cpp)
  if(tests)
    kyrel_test_executable(test_simchip ${tests})
  endif()
  add_test(NAME Scripts.AnswerHelpAndRefuseUnknownOptions COMMAND ${PROJECT_SOURCE_DIR}/scripts/lib/options-test.sh)
  # The desktop window's tests need an X server: they skip without one, and run here under a
  # private Xvfb (24-bit, so pixels compare exactly), where skipping is a failure.
  if(TARGET test_platform)
    target_link_libraries(test_platform PRIVATE PkgConfig::X11)
    find_program(XVFB_RUN xvfb-run)
    if(XVFB_RUN)
      add_test(NAME WindowUnderXvfb
        COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x1024x24 -nolisten tcp"
                $<TARGET_FILE:test_platform> --gtest_filter=Window.*
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      set_tests_properties(WindowUnderXvfb PROPERTIES
        ENVIRONMENT "KYREL_REQUIRE_DISPLAY=1;KYREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 180
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9]"
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    endif()
  endif()
endfunction()

function(kyrel_add_fuzzers)
  file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/kyrel/*Fuzz.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "Fuzz$" "" name ${name})
    add_executable(fuzz_${name} ${src})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE kyrel kyrel_development_bundle)
  endforeach()
endfunction()

function(kyrel_add_benchmarks)
  find_package(benchmark REQUIRED)
  file(GLOB benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*Bench.cpp)
  foreach(src IN LISTS benches)
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "Bench$" "" name ${name})
    add_executable(bench_${name} ${src})
    target_link_libraries(bench_${name} PRIVATE kyrel kyrel_development_bundle benchmark::benchmark_main)
    if(TARGET kyrel_simchip)
      target_link_libraries(bench_${name} PRIVATE kyrel_simchip)
    endif()
  endforeach()
endfunction()
