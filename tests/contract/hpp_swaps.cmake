# Compiles hpp_swaps.cpp: with -DCASE=0 as it is, which must succeed; with
# -DCASE=n with -DKELM_SWAP=n, which must fail, and with an error on case
# n's line, so that the case cannot pass by failing elsewhere.
# cmake -DCXX=... -DSOURCE=... -DINCLUDE=... -DCASE=n -P hpp_swaps.cmake
set(command ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I${INCLUDE} ${SOURCE})
if(CASE EQUAL 0)
  execute_process(COMMAND ${command} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the right calls do not compile:\n${err}")
  endif()
  message(STATUS "every right call compiles")
  return()
endif()

# Case n's line: the one after "#if KELM_SWAP == n", counted by its line ends.
file(READ ${SOURCE} text)
string(FIND "${text}" "\n#if KELM_SWAP == ${CASE}\n" found)
if(found LESS 0)
  message(FATAL_ERROR "no case ${CASE} in ${SOURCE}")
endif()
string(SUBSTRING "${text}" 0 ${found} before)
string(REGEX MATCHALL "\n" ends "${before}")
list(LENGTH ends at)
math(EXPR at "${at} + 3")
execute_process(COMMAND ${command} -DKELM_SWAP=${CASE} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE} (line ${at}) compiles")
endif()
get_filename_component(name ${SOURCE} NAME)
if(NOT err MATCHES "${name}:${at}:[0-9]+: error")
  message(FATAL_ERROR "case ${CASE} fails, but not on its line ${at}:\n${err}")
endif()
message(STATUS "case ${CASE} (line ${at}) does not compile")
