include(GoogleTest)
# A cross-built test binary runs under an emulator (wine): listing its tests at every link
# would start one emulator per binary in the middle of the build, so CTest lists them when it
# first runs them instead.
# The first program run under wine also makes its prefix, which takes a minute or two.
set(VLS_DISCOVERY_TIMEOUT 60)
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(VLS_DISCOVERY_TIMEOUT 300)
endif()

# vls_test_precompiled_headers(<target> [GMOCK])
#
# Test binaries spend a large part of every file's compile parsing GoogleTest (and GoogleMock)
# and the standard library: with GCC they are parsed once per test binary into a precompiled
# header that each of its files includes first. Only these headers are in it: they mean the
# same whatever a file includes before or after them, so a file compiles to the same code with
# or without it. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off.
function(vls_test_precompiled_headers target)
  cmake_parse_arguments(P "GMOCK" "" "" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(headers <gtest/gtest.h>)
  if(P_GMOCK)
    list(APPEND headers <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE
    ${headers} <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <utility> <vector>)
  # GCC 12's object-size warnings, given after inlining, are known to be false on the standard
  # library's string and memory copies. With the precompiled header a few test files in a
  # hundred show them, none of which does when compiled without it. So in the test binaries
  # that have the header, and with GCC before 13 only, they are off.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# vls_package(NAME <name> [RECURSE] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One package = one folder = one static library `vls_<name>` made of every *.cpp of the folder
# (and of its subfolders with RECURSE), and one test binary `<name>_test` made of every
# *_test.cpp, registered with CTest. Files are found by glob so that adding a file to a package
# never means editing a shared list.
function(vls_package)
  cmake_parse_arguments(P "RECURSE" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  if(P_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(sources ${all})
  set(tests ${all})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  add_library(vls_${P_NAME} STATIC ${sources})
  target_include_directories(vls_${P_NAME} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(vls_${P_NAME} PUBLIC ${P_DEPS})

  if(tests)
    add_executable(${P_NAME}_test ${tests})
    target_link_libraries(${P_NAME}_test PRIVATE vls_${P_NAME} ${P_TEST_DEPS} vls_test_environment
                                               GTest::gmock vls_test_main)
    vls_test_precompiled_headers(${P_NAME}_test GMOCK)
    gtest_discover_tests(${P_NAME}_test
      TEST_PREFIX "${P_NAME}."
      DISCOVERY_TIMEOUT ${VLS_DISCOVERY_TIMEOUT}
      PROPERTIES ${VLS_TEST_PROPERTIES})
  endif()
endfunction()

# vls_fuzz_targets(DEPS <targets>...)
#
# With VLS_FUZZ (the fuzz preset), one libFuzzer executable per *_fuzz.cpp of the folder, named
# after its file and linked with DEPS; scripts/fuzz runs them with the seeds beside them.
function(vls_fuzz_targets)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  if(NOT VLS_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(f ${fuzzers})
    get_filename_component(n ${f} NAME_WE)
    add_executable(${n} ${f})
    target_link_libraries(${n} PRIVATE ${P_DEPS})
    target_compile_options(${n} PRIVATE -fsanitize=fuzzer)
    target_link_options(${n} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
