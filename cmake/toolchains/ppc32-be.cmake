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

set(CMAKE_C_COMPILER ${KELM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELM_TARGET_TRIPLE}-g++)

# Libraries and headers come from the target's sysroot only; programs that
# run during the build (none but the compilers) from the host.
set(CMAKE_FIND_ROOT_PATH ${KELM_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KELM_QEMU_PPC qemu-ppc REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELM_QEMU_PPC} -L ${KELM_TARGET_SYSROOT})
