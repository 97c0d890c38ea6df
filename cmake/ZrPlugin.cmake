# zr_add_plugin(<deliverable>
#   NAME_SET <A|AP|B|C>          host API name set the module binds
#   SOURCES ...
#   [LIBS ...]                   further libraries (numerics_a, emegfiles, ...)
#   [EXPORTS ...]                entry points beyond the six every module has
#   [OUTPUT_DIR dir])            default: the modules folder
#
# Builds <deliverable>.so in the modules folder: a MODULE library with hidden
# visibility whose dynamic symbol table holds exactly its entry points (enforced with
# a version script). It imports no host, FFTW or BLAS symbol at link time: the host
# API and the host services are bound at run time.
set(ZR_COMMON_ENTRY_POINTS
    createPlugin getPluginName getPluginDescription getAuthor getHelpFile getGUIScript)

function(zr_add_plugin name)
  cmake_parse_arguments(ARG "" "NAME_SET;OUTPUT_DIR" "SOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${ZR_MODULES_DIR})
  endif()
  if(NOT ARG_NAME_SET MATCHES "^(A|AP|B|C)$")
    message(FATAL_ERROR "zr_add_plugin(${name}): NAME_SET must be A, AP, B or C")
  endif()
  set(exports ${ZR_COMMON_ENTRY_POINTS} ${ARG_EXPORTS})
  list(JOIN exports ";\n    " export_lines)
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
  # Written only when its text changes: the module relinks when the map is newer than it.
  file(CONFIGURE OUTPUT ${map_file}
    CONTENT "{\n  global:\n    ${export_lines};\n  local: *;\n};\n" @ONLY)

  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zr_common zr_plugin_host_${ARG_NAME_SET} ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map_file})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${map_file}")
  if(NOT ZR_SANITIZE AND NOT ZR_FUZZ)
    # Every symbol must be resolved inside the module or by the C/C++ runtime.
    target_link_options(${name} PRIVATE "LINKER:-z,defs")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZR_PLUGIN_TARGETS ${name})
  list(JOIN exports "," export_list)
  set_property(GLOBAL APPEND PROPERTY ZR_PLUGIN_EXPORTS "${name}:${export_list}")
endfunction()
