SUMMARY = "Client library of the kelm server"
DESCRIPTION = "libkelmapi builds the requests of a switch's control-plane processes \
to the kelm server, which hands out switch IDs, forwarding tags and anycast \
switch IDs, and decodes its replies and notifications.  It needs the platform's \
messaging service, system manager and multi-chassis manager at run time."
HOMEPAGE = "https://libkelmapi.example/"
SECTION = "libs"
# No license has been published: all rights reserved.
LICENSE = "CLOSED"

SRC_URI = "git://git.libkelmapi.example/libkelmapi.git;protocol=https;branch=main"
# Pin the release tag v${PV}'s commit here for a reproducible build.
SRCREV = "${AUTOREV}"
S = "${WORKDIR}/git"

inherit cmake

# The library, its headers, the CMake package and kelmapi.pc.  The examples,
# kelmctl and the tests are host-development parts (the tests run under
# qemu-user on the build host, see docs/building.md).  BUILD_SHARED_LIBS=OFF
# in EXTRA_OECMAKE gives libkelmapi.a instead.
EXTRA_OECMAKE = "-DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF"
