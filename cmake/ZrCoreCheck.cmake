# cmake -DROOT=<folder> -P ZrCoreCheck.cmake
# Fails when a source file under a plug-in's core folder (any folder named "core" below ROOT)
# includes a host-facing header or calls a host API function (zr<Name>(...)). A core's host is
# the report its caller hands it; only the module's entry and command files talk to the host.
# Text after "//" on a line is not looked at, so comments may name host functions. The host's
# FFT and BLAS services (zr_fftwf_*, zr_intel_*) are numerical back ends, not the host API: a
# core may use them, and a test binds them to a reference of its own.
if(NOT ROOT)
  message(FATAL_ERROR "ZrCoreCheck: ROOT is not set")
endif()
set(forbidden_headers
    host_api.h host_api_table.h host_check.h host_report.h log.h parameters.h parameter_table.h
    busy_cursor.h plugin_kit.h plugin_entry.h seed_clock.h)
list(JOIN forbidden_headers "|" header_alternatives)
string(REPLACE "." "\\." header_alternatives "${header_alternatives}")
set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[\"<]zr/(${header_alternatives})[\">]")
set(call_pattern "(^|[^A-Za-z0-9_])zr[A-Z][A-Za-z0-9_]*[ \t]*\\(")

file(GLOB_RECURSE sources LIST_DIRECTORIES false
     "${ROOT}/*.h" "${ROOT}/*.hpp" "${ROOT}/*.c" "${ROOT}/*.cpp" "${ROOT}/*.inc")
set(core_files 0)
set(problems "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative "${ROOT}" "${file}")
  if(NOT relative MATCHES "(^|/)core/")
    continue()
  endif()
  math(EXPR core_files "${core_files} + 1")
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${include_pattern}")
      string(APPEND problems "${relative}:${number}: includes zr/${CMAKE_MATCH_1}\n")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${call_pattern}")
      string(REGEX MATCH "zr[A-Z][A-Za-z0-9_]*" name "${code}")
      string(APPEND problems "${relative}:${number}: calls the host function ${name}\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Plug-in core files that talk to the host:\n${problems}")
endif()
message(STATUS "${core_files} core files checked, none talks to the host")
