SUMMARY = "Client library of the kelm server"
DESCRIPTION = "libkelmapi builds the requests of a switch's control-plane processes \
to the kelm server, which hands out switch IDs, forwarding tags and anycast \
switch IDs, and decodes its replies and notifications.  It needs the platform's \
messaging service, system manager and multi-chassis manager at run time."
HOMEPAGE = "https://libkelmapi.example.org/"
SECTION = "libs"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=4e66c23fc38490f84414411d6d4896bf"

# The release: PV from this file's name, SRCREV the commit that its tag
# v${PV} names and that dev/release.sh made the release tarball from
# (contrib/buildroot/libkelmapi/libkelmapi.hash holds that tarball's sha256;
# tests/package/release_check.sh holds the two to each other).
SRC_URI = "git://libkelmapi.example.org/git/libkelmapi.git;protocol=https;branch=main"
SRCREV = "d479aa4d20197fa32ecfbf2977e576716e8e2da6"
S = "${WORKDIR}/git"

inherit cmake

# The library, its headers, the CMake package and kelmapi.pc: kelmctl, the
# examples and the host stand-ins of the platform services stay out of the
# target.  BUILD_SHARED_LIBS=OFF in EXTRA_OECMAKE gives libkelmapi.a instead.
EXTRA_OECMAKE = "-DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF"

# The test suite only when asked (PACKAGECONFIG:append = " tests"): it
# needs GoogleTest in the sysroot, the stand-ins, and an emulator for the
# target's programs (CMAKE_CROSSCOMPILING_EMULATOR; configure stops
# without one, docs/building.md).
PACKAGECONFIG ??= ""
PACKAGECONFIG[tests] = "-DKELM_BUILD_TESTS=ON -DKELM_PLATFORM_STUBS=ON,-DKELM_BUILD_TESTS=OFF -DKELM_PLATFORM_STUBS=OFF,googletest"
