# The optional parts of the build.  The library needs only a compiler and
# CMake; every other part has an option AUTO (the default: built when what it
# needs is found), ON (configure stops when it is missing) or OFF.
#
#   kelm_part_option(VAR "what it builds" [DEFAULT])
#       declares the option (DEFAULT is AUTO unless given).
#   kelm_part(VAR "part" "CONDITION" "what is missing" "Debian package(s)" GROUP [HINT "text"])
#       sets VAR_ENABLED (CONDITION as if() takes it): the part is built.  A part left AUTO whose needs
#       are missing is skipped with one configure line naming the package
#       (or, with HINT, saying the text instead: a cross build's needs are
#       the target's, not this machine's packages); one set ON stops
#       configure with that line.

function(kelm_part_option var doc)
  set(default AUTO)
  if(ARGC GREATER 2)
    set(default ${ARGV2})
  endif()
  set(${var} ${default} CACHE STRING "${doc}: AUTO (when what it needs is found), ON or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# The value of a part's option as one of AUTO, ON, OFF.
function(kelm_part_mode var out)
  string(TOUPPER "${${var}}" value)
  if(value STREQUAL "AUTO" OR value STREQUAL "")
    set(${out} AUTO PARENT_SCOPE)
  elseif(${var})
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

function(kelm_part var part condition missing package group)
  cmake_parse_arguments(arg "" "HINT" "" ${ARGN})
  kelm_part_mode(${var} mode)
  if(mode STREQUAL "OFF")
    set(${var}_ENABLED OFF PARENT_SCOPE)
    return()
  endif()
  cmake_language(EVAL CODE "
    if(${condition})
      set(found ON)
    else()
      set(found OFF)
    endif()")
  if(found)
    set(${var}_ENABLED ON PARENT_SCOPE)
    return()
  endif()
  if(arg_HINT)
    set(line "${part}: ${missing} not found (${arg_HINT})")
  else()
    set(line "${part}: ${missing} not found (Debian: apt-get install ${package}, or dev/deps.sh ${group})")
  endif()
  if(mode STREQUAL "ON")
    message(FATAL_ERROR "${line}; ${var} is ON")
  endif()
  message(STATUS "Skipping ${line}")
  set(${var}_ENABLED OFF PARENT_SCOPE)
endfunction()

# With KELM_INSTALL_DEPS (the presets set it; a plain build never installs
# anything): installs the Debian packages of the groups given, through
# dev/deps.sh, before the parts look for them.
function(kelm_install_deps)
  if(NOT KELM_INSTALL_DEPS OR NOT ARGN)
    return()
  endif()
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/dev/deps.sh ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dev/deps.sh ${ARGN} failed (KELM_INSTALL_DEPS is ON)")
  endif()
endfunction()
