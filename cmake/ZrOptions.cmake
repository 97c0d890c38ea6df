# Project-wide compile options: one interface target every component links.
option(ZR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_library(zr_common INTERFACE)
target_compile_features(zr_common INTERFACE cxx_std_20)
target_compile_options(zr_common INTERFACE -Wall -Wextra)

# The benchmarks time optimised code: a sanitizer or fuzz build has no use for them.
if(ZR_SANITIZE OR ZR_FUZZ)
  option(ZR_BUILD_BENCHMARKS "Build the benchmark programs (make bench)" OFF)
else()
  option(ZR_BUILD_BENCHMARKS "Build the benchmark programs (make bench)" ON)
endif()

if(ZR_SANITIZE)
  # Applied to every target so that modules, libraries and test programs agree. -O1 with line
  # tables only (-g1): the sanitizers check the same, their reports still name function, file
  # and line, and the build costs about half of -O2 -g. Given after the build type's flags,
  # these win.
  set(ZR_SANITIZE_LEVEL -O1 -g1 CACHE STRING "Optimisation and debug-information flags of the sanitizer build")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer ${ZR_SANITIZE_LEVEL})
  add_link_options(-fsanitize=address,undefined)
  # The test programs' own sources leave out UndefinedBehaviorSanitizer's pointer checks (null,
  # alignment, dynamic type, object size, pointer overflow, non-null attributes): on GoogleTest's
  # macros they double the compile time of a test unit. The tests keep AddressSanitizer and the
  # arithmetic checks, and the libraries, modules and programs they exercise keep every check.
  set(ZR_TEST_SANITIZE_OPTIONS
      -fno-sanitize=null,alignment,vptr,object-size,pointer-overflow,nonnull-attribute,returns-nonnull-attribute)
endif()

if(ZR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZR_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
