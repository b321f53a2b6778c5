# Builds hpp_two_standards.cpp as one program of a C++17 and a C++20 unit
# with link-time optimisation and the One Definition Rule's check as an
# error, and runs it.  cmake -DCXX=... -DSOURCE=... -DINCLUDE=... -DWORK=... -P
set(flags -O1 -flto -Wodr -Werror -Wall -Wextra -I${INCLUDE})
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run_steps.cmake)
kelm_run_steps(
    "${CXX};-std=c++17;${flags};-c;${SOURCE};-o;${WORK}/unit17.o"
    "${CXX};-std=c++20;${flags};-DKELM_TWO_STANDARDS_MAIN;-c;${SOURCE};-o;${WORK}/unit20.o"
    "${CXX};${flags};${WORK}/unit17.o;${WORK}/unit20.o;-o;${WORK}/two_standards"
    "${WORK}/two_standards")
message(STATUS "one program of a C++17 and a C++20 unit: one definition of each")
