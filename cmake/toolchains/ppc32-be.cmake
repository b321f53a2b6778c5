# 32-bit big-endian PowerPC (powerpc-linux-gnu), the library's real target.
#
# Compilers from Debian's g++-powerpc-linux-gnu; the target's programs (the
# tests, GoogleTest's test discovery) run under qemu-ppc from Debian's
# qemu-user, which finds the target's loader and C library in the cross
# sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(KELM_TARGET_TRIPLE powerpc-linux-gnu)
set(KELM_TARGET_SYSROOT /usr/${KELM_TARGET_TRIPLE} CACHE PATH
  "The target's C library, loader and headers")

find_program(KELM_TARGET_CXX ${KELM_TARGET_TRIPLE}-g++)
find_program(KELM_QEMU_PPC qemu-ppc)
if(NOT KELM_TARGET_CXX OR NOT KELM_QEMU_PPC)
  message(FATAL_ERROR "the ppc32-be target needs ${KELM_TARGET_TRIPLE}-g++ and qemu-ppc "
    "(Debian: apt-get install g++-powerpc-linux-gnu qemu-user, or tools/deps.sh cross)")
endif()
set(CMAKE_C_COMPILER ${KELM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELM_TARGET_CXX})

# Libraries and headers come from the target's sysroot only; programs that
# run during the build (none but the compilers) from the host.
set(CMAKE_FIND_ROOT_PATH ${KELM_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${KELM_QEMU_PPC} -L ${KELM_TARGET_SYSROOT})
