# Builds hpp_category.cpp as two shared objects with hidden visibility and a
# program that links both, and runs it.
# cmake -DCXX=... -DSOURCE=... -DINCLUDE=... -DWORK=... -P hpp_category.cmake
set(flags -std=c++17 -O1 -Wall -Wextra -Werror -I${INCLUDE})
set(hidden -fPIC -shared -fvisibility=hidden -fvisibility-inlines-hidden)
file(MAKE_DIRECTORY ${WORK})
include(${CMAKE_CURRENT_LIST_DIR}/run_steps.cmake)
kelm_run_steps(
    "${CXX};${flags};${hidden};-DKELM_MODULE=a;${SOURCE};-o;${WORK}/libkelm_module_a.so"
    "${CXX};${flags};${hidden};-DKELM_MODULE=b;${SOURCE};-o;${WORK}/libkelm_module_b.so"
    "${CXX};${flags};-fvisibility=hidden;${SOURCE};-L${WORK};-lkelm_module_a;-lkelm_module_b;-Wl,-rpath,${WORK};-o;${WORK}/category"
    "${WORK}/category")
