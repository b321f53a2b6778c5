# kelm_run_steps(STEP...): runs each step, a command given as one quoted
# ;-list, in order, and stops with the failed one named.  For the -P scripts
# that build and run a small program.
function(kelm_run_steps)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    set(step "${ARGV${i}}")
    execute_process(COMMAND ${step} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      string(REPLACE ";" " " shown "${step}")
      message(FATAL_ERROR "failed (${rc}): ${shown}")
    endif()
  endforeach()
endfunction()
