# Compiles a unit that includes kelmapi.hpp alone as C++STD: the compile must
# fail with exactly one error, the header's own, naming C++17 (what follows
# in a caller's unit is the caller's).
# cmake -DCXX=... -DINCLUDE=... -DWORK=... -DSTD=14 -P hpp_old_standard.cmake
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/includes_kelmapi_hpp.cpp)
file(WRITE ${source} "#include \"kelmapi.hpp\"\n")
execute_process(COMMAND ${CXX} -std=c++${STD} -fsyntax-only -I${INCLUDE} ${source}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "kelmapi.hpp compiles as C++${STD}")
endif()
string(REPLACE ";" "," flat "${err}")  # a list's separator
string(REGEX MATCHALL "error:[^\n]*" errors "${flat}")
list(LENGTH errors count)
if(NOT count EQUAL 1 OR NOT err MATCHES "kelmapi\\.hpp:[0-9]+:[0-9]+: error: [^\n]*needs C\\+\\+17")
  message(FATAL_ERROR "C++${STD}: not the one error naming C++17 (${count} errors):\n${err}")
endif()
message(STATUS "C++${STD}: ${errors}")
