# 32-bit big-endian PowerPC (powerpc-linux-gnu), the library's real target.
#
# The compilers, first found of:
#   CMAKE_C_COMPILER / CMAKE_CXX_COMPILER, as given (-D, a preset);
#   CC / CXX from the environment (CMake reads them; they may carry flags);
#   KELM_CROSS_PREFIX followed by gcc and g++ (default powerpc-linux-gnu-,
#   Debian's g++-powerpc-linux-gnu).
# CMAKE_SYSROOT, when given, is the target's root: the compilers get
# --sysroot, and libraries, headers and packages are found there only.
# Without it, the target's files are where Debian's cross compilers keep
# them, /usr/powerpc-linux-gnu, which the compilers know on their own.
#
# The target's programs (the tests, GoogleTest's test discovery) run under
# qemu-ppc from Debian's qemu-user, with the sysroot's loader and C library;
# without qemu-ppc a build without tests still configures (tests set ON
# then stop configure and say so).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(KELM_CROSS_PREFIX powerpc-linux-gnu- CACHE STRING
  "Prefix of the cross compilers' names (gcc, g++), used unless a compiler is given")

foreach(lang_tool C:CC:gcc CXX:CXX:g++)
  string(REPLACE ":" ";" lang_tool ${lang_tool})
  list(GET lang_tool 0 lang)
  list(GET lang_tool 1 env)
  list(GET lang_tool 2 tool)
  if(NOT CMAKE_${lang}_COMPILER AND "$ENV{${env}}" STREQUAL "")
    find_program(KELM_CROSS_${lang}_COMPILER ${KELM_CROSS_PREFIX}${tool})
    if(NOT KELM_CROSS_${lang}_COMPILER)
      message(FATAL_ERROR "the ppc32-be target needs ${KELM_CROSS_PREFIX}${tool} "
        "(Debian: apt-get install g++-powerpc-linux-gnu, or dev/deps.sh cross), "
        "or a compiler in CMAKE_${lang}_COMPILER or ${env}")
    endif()
    set(CMAKE_${lang}_COMPILER ${KELM_CROSS_${lang}_COMPILER})
  endif()
endforeach()

# KELM_TARGET_SYSROOT: the target's root, for what runs its programs (the
# emulator here, the instruction count of bench/).
if(CMAKE_SYSROOT)
  set(KELM_TARGET_SYSROOT ${CMAKE_SYSROOT})
else()
  set(KELM_TARGET_SYSROOT /usr/powerpc-linux-gnu)
endif()

# Libraries, headers and packages come from the target's root only;
# programs that run during the build (the compilers, qemu) from the host.
set(CMAKE_FIND_ROOT_PATH ${KELM_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KELM_QEMU_PPC qemu-ppc)
if(KELM_QEMU_PPC)
  # KELM_TEST_EMULATOR tells a test that it runs under qemu-user, for what
  # the emulator itself cannot do (see its users in tests/).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELM_QEMU_PPC} -L ${KELM_TARGET_SYSROOT}
    -E KELM_TEST_EMULATOR=qemu-user)
endif()
