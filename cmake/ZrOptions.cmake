# Project-wide compile options: one interface target every component links.
option(ZR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZR_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

add_library(zr_common INTERFACE)
target_compile_features(zr_common INTERFACE cxx_std_20)
target_compile_options(zr_common INTERFACE -Wall -Wextra)

if(ZR_SANITIZE)
  # Applied to every target so that modules, libraries and test programs agree.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZR_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
