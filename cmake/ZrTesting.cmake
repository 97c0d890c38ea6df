include(GoogleTest)

# zr_add_test(<name> SOURCES ... [LIBS ...] [MODULES ...] [ASAN_OPTIONS options]
#             [TEST_PREFIX prefix])   prefix: one program built twice keeps its names apart
# One GoogleTest program per component; every test case becomes its own ctest entry,
# so a module's static state never leaks from one case into the next. ASAN_OPTIONS replaces
# the default sanitizer options (a test of exhausted memory caps allocations this way).
function(zr_add_test name)
  cmake_parse_arguments(ARG "" "ASAN_OPTIONS;TEST_PREFIX" "SOURCES;LIBS;MODULES" ${ARGN})
  if(NOT ARG_ASAN_OPTIONS)
    set(ARG_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_common GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    ZR_MODULES_DIR="${ZR_MODULES_DIR}"
    ZR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_MODULES)
    add_dependencies(${name} ${ARG_MODULES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX "${ARG_TEST_PREFIX}"
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=${ARG_ASAN_OPTIONS};UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# zr_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program run by `make bench`.
function(zr_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_common benchmark::benchmark ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# zr_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# The sources define LLVMFuzzerTestOneInput. With the 'fuzz' preset this is a libFuzzer
# program run by `make fuzz`; in every other build it is linked with a replay driver and
# run by ctest over its seed corpus, so the target keeps compiling and its seeds stay clean.
function(zr_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zr_common ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${ARG_CORPUS}\n")
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name} PRIVATE zr_common ${ARG_LIBS})
    add_test(NAME ${name}.replay COMMAND ${name} ${ARG_CORPUS})
  endif()
endfunction()
