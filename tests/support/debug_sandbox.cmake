# The debug sandbox between test runs: STEP=empty clears it before the
# tests, STEP=check fails when the tests left anything in it.
#   cmake -DSANDBOX=<folder> -DSTEP=empty|check -P debug_sandbox.cmake
if(STEP STREQUAL "empty")
  file(REMOVE_RECURSE "${SANDBOX}")
  file(MAKE_DIRECTORY "${SANDBOX}")
elseif(STEP STREQUAL "check")
  file(GLOB left LIST_DIRECTORIES true "${SANDBOX}/*" "${SANDBOX}/.*")
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "the tests left in the debug sandbox:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP must be empty or check")
endif()
