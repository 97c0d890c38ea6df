include(GoogleTest)

# Every test program compiles against one precompiled header of GoogleTest, JSON and the
# heavy standard headers, made once (GCC; other compilers parse the headers themselves).
set(ZR_TEST_PCH_HEADERS
    <gtest/gtest.h> <nlohmann/json.hpp>
    <algorithm> <array> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <numeric> <optional> <random> <set> <sstream> <string>
    <string_view> <vector>)
set(ZR_TEST_DEFINITIONS
    ZR_MODULES_DIR="${ZR_MODULES_DIR}"
    ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZR_BINARY_DIR="${CMAKE_BINARY_DIR}")
option(ZR_TEST_PCH "Test programs use the shared precompiled header" ON)
if(ZR_TEST_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The carrier is a program like the tests (same position-independence flags), built only as
  # their dependency.
  set(carrier_source ${CMAKE_BINARY_DIR}/zr_test_pch.cpp)
  file(CONFIGURE OUTPUT ${carrier_source} CONTENT "int main() { return 0; }\n")
  add_executable(zr_test_pch EXCLUDE_FROM_ALL ${carrier_source})
  target_link_libraries(zr_test_pch PRIVATE zr_common GTest::gtest nlohmann_json::nlohmann_json)
  target_compile_definitions(zr_test_pch PRIVATE ${ZR_TEST_DEFINITIONS})
  target_compile_options(zr_test_pch PRIVATE ${ZR_TEST_SANITIZE_OPTIONS})
  target_precompile_headers(zr_test_pch PRIVATE ${ZR_TEST_PCH_HEADERS})
endif()

# GCC 12, optimising, reports overflows and uninitialised reads inside the standard library's
# own string and vector code where a test builds names as "text" + std::to_string(...), fills
# tables of cases holding strings or grows a byte buffer from empty: false positives of its flow
# analysis across inlined library code, dozens in the release build of the tests. Test programs
# and their support library leave them out; the libraries, modules and programs keep every
# warning, and the sanitizer build runs the tests under AddressSanitizer.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(ZR_TEST_QUIET_STRING_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
                                    -Wno-array-bounds -Wno-maybe-uninitialized)
endif()

# Test programs are unity builds of this many sources each (a source whose names clash with
# another's is kept apart with SKIP_UNITY_BUILD_INCLUSION, a program with NO_UNITY); 1
# compiles every source on its own.
set(ZR_TEST_UNITY_BATCH 8 CACHE STRING "Sources per unity unit of a test program")

# zr_add_test(<name> SOURCES ... [LIBS ...] [MODULES ...] [ASAN_OPTIONS options]
#             [TEST_PREFIX prefix] [EXTRA_RUN prefix VAR=value] [SANITIZER_ONLY] [NO_UNITY])
# One GoogleTest program per component; every test case becomes its own ctest entry,
# so a module's static state never leaks from one case into the next. ASAN_OPTIONS replaces
# the default sanitizer options (a test of exhausted memory caps allocations this way).
# TEST_PREFIX: one program built twice keeps its names apart. EXTRA_RUN: every case is entered
# a second time, its name prefixed, with VAR=value in its environment. SANITIZER_ONLY: the
# cases rely on the sanitizer's allocator settings; a build without sanitizers skips them with
# that reason.
function(zr_add_test name)
  cmake_parse_arguments(ARG "SANITIZER_ONLY;NO_UNITY" "ASAN_OPTIONS;TEST_PREFIX"
                        "SOURCES;LIBS;MODULES;EXTRA_RUN" ${ARGN})
  if(NOT ARG_ASAN_OPTIONS)
    set(ARG_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0")
  endif()
  if(ARG_SANITIZER_ONLY)
    list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/zrtest/sanitizer_only.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_common GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE ${ZR_TEST_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${ZR_TEST_SANITIZE_OPTIONS})
  if(ZR_TEST_QUIET_STRING_WARNINGS)
    target_compile_options(${name} PRIVATE ${ZR_TEST_QUIET_STRING_WARNINGS})
  endif()
  if(TARGET zr_test_pch)
    target_precompile_headers(${name} REUSE_FROM zr_test_pch)
  endif()
  if(NOT ARG_NO_UNITY AND ZR_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                             UNITY_BUILD_BATCH_SIZE ${ZR_TEST_UNITY_BATCH})
  endif()
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  set(environment "ASAN_OPTIONS=${ARG_ASAN_OPTIONS};UBSAN_OPTIONS=print_stacktrace=1")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES ENVIRONMENT "${environment}")
  if(ARG_EXTRA_RUN)
    list(GET ARG_EXTRA_RUN 0 prefix)
    list(GET ARG_EXTRA_RUN 1 assignment)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${prefix}${ARG_TEST_PREFIX}"
      PROPERTIES ENVIRONMENT "${environment};${assignment}")
  endif()
endfunction()

# zr_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program run by `make bench`
# (target zr_benchmarks builds them all).
if(NOT TARGET zr_benchmarks)
  add_custom_target(zr_benchmarks)
endif()
function(zr_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_common benchmark::benchmark ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  add_dependencies(zr_benchmarks ${name})
endfunction()

# zr_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# The sources define LLVMFuzzerTestOneInput. With the 'fuzz' preset this is a libFuzzer
# program run by `make fuzz` (target zr_fuzzers builds them all); in every other build it is
# linked with a replay driver and run by ctest over its seed corpus, so the target keeps
# compiling and its seeds stay clean.
if(ZR_FUZZ AND NOT TARGET zr_fuzzers)
  add_custom_target(zr_fuzzers)
endif()
if(NOT ZR_FUZZ)
  # The replay driver is compiled once and linked into every fuzz target.
  add_library(zr_fuzz_replay OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(zr_fuzz_replay PRIVATE zr_common)
endif()
function(zr_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zr_common ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${ARG_CORPUS}\n")
    add_dependencies(zr_fuzzers ${name})
  else()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:zr_fuzz_replay>)
    target_link_libraries(${name} PRIVATE zr_common ${ARG_LIBS})
    add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
  endif()
endfunction()
