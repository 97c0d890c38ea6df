# zr_add_plugin(<deliverable>
#   NAME_SET <A|AP|B|C>          host API name set the module binds
#   SOURCES ...
#   [LIBS ...]                   further libraries (numerics_a, emegfiles, ...)
#   [WHOLE_ARCHIVE ...]          static libraries carried whole: routines no command reaches
#                                still go into the module (hidden, behind its export list)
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
  cmake_parse_arguments(ARG "" "NAME_SET;OUTPUT_DIR" "SOURCES;LIBS;WHOLE_ARCHIVE;EXPORTS" ${ARGN})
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
  foreach(lib IN LISTS ARG_WHOLE_ARCHIVE)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
    # A library another one links as usual is still carried whole in this module.
    set_property(TARGET ${name} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
  endforeach()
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

# zr_add_core_library(<name> SOURCES ... [LIBS ...] [COMPILE_OPTIONS ...])
# A plug-in's code as a static library, shared by its module and the tests that link it
# directly: position-independent (it goes into a module) with hidden visibility (nothing of it
# leaves the module but the entry points), its folder on the include path of whoever links it.
# LIBS are linked publicly; COMPILE_OPTIONS apply to its own sources (-ffp-contract=off, ...).
function(zr_add_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;COMPILE_OPTIONS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zr_common ${ARG_LIBS})
  if(ARG_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${ARG_COMPILE_OPTIONS})
  endif()
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
