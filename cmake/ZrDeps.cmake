# Every dependency is a Debian package installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(glm CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(LAPACKE REQUIRED IMPORTED_TARGET lapacke)

# nifticlib. Debian's packaged CMake config for it names files that are not installed, so the
# header and the libraries are found directly.
find_path(ZR_NIFTI_INCLUDE_DIR nifti1_io.h PATH_SUFFIXES nifti)
find_library(ZR_NIFTIIO_LIBRARY niftiio)
find_library(ZR_ZNZ_LIBRARY znz)
find_library(ZR_Z_LIBRARY z)
if(NOT ZR_NIFTI_INCLUDE_DIR OR NOT ZR_NIFTIIO_LIBRARY OR NOT ZR_ZNZ_LIBRARY OR NOT ZR_Z_LIBRARY)
  message(FATAL_ERROR "nifticlib or zlib not found (scripts/install-deps installs libnifti2-dev "
                      "and zlib1g-dev)")
endif()
add_library(zr_nifti INTERFACE)
target_include_directories(zr_nifti SYSTEM INTERFACE ${ZR_NIFTI_INCLUDE_DIR})
target_link_libraries(zr_nifti INTERFACE ${ZR_NIFTIIO_LIBRARY} ${ZR_ZNZ_LIBRARY} ${ZR_Z_LIBRARY} m)

# zr_precompile_json(<target>): the target's sources compile against a precompiled header of
# nlohmann/json and the standard headers around it (GCC), for the host's and the generators'
# libraries, most of whose sources reach json.hpp.
function(zr_precompile_json target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <map> <string> <vector>
                              <filesystem> <fstream> <sstream>)
  endif()
endfunction()
