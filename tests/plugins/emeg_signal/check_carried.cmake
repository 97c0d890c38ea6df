# Checks that a module defines each routine emeg::<name> in its own symbol table (hidden: the
# dynamic table is checked by the PluginExports tests).
#   cmake -DMODULE=<file> -DROUTINES=<a;b;c> -P check_carried.cmake
execute_process(COMMAND nm -C --defined-only ${MODULE} OUTPUT_VARIABLE defined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
foreach(routine ${ROUTINES})
  string(FIND "${defined}" " emeg::${routine}(" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MODULE} does not carry emeg::${routine}")
  endif()
endforeach()
message(STATUS "${MODULE} carries ${ROUTINES}")
