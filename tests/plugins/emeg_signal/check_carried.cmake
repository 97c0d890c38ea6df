# Checks that a module defines each routine <namespace>::<name> in its own symbol table (hidden:
# the dynamic table is checked by the PluginExports tests).
#   cmake -DMODULE=<file> -DROUTINES=<a;b;c> [-DNAMESPACE=<ns>] -P check_carried.cmake
if(NOT NAMESPACE)
  set(NAMESPACE emeg)
endif()
execute_process(COMMAND nm -C --defined-only ${MODULE} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
foreach(routine ${ROUTINES})
  # The name is followed by its parameter list or by an ABI tag.
  string(REGEX MATCH " ${NAMESPACE}::${routine}[[(]" found "${defined}")
  if(NOT found)
    message(FATAL_ERROR "${MODULE} does not carry ${NAMESPACE}::${routine}")
  endif()
endforeach()
message(STATUS "${MODULE} carries ${ROUTINES}")
