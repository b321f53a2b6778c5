################################################################################
#
# libkelmapi
#
################################################################################

# The release tarball that dev/release.sh makes (git archive of the
# commit that the tag v$(LIBKELMAPI_VERSION) names; libkelmapi.hash holds
# its sha256 and the licence's).
LIBKELMAPI_VERSION = 1.0.0
LIBKELMAPI_SITE = https://libkelmapi.example.org/releases
LIBKELMAPI_LICENSE = MIT
LIBKELMAPI_LICENSE_FILES = LICENSE
LIBKELMAPI_INSTALL_STAGING = YES
LIBKELMAPI_SUPPORTS_IN_SOURCE_BUILD = NO
# The library, its headers, the CMake package and kelmapi.pc, without the
# host stand-ins of the platform services; the cmake-package infrastructure
# passes BUILD_TESTING=OFF and BUILD_SHARED_LIBS (OFF with BR2_STATIC_LIBS)
# itself.
LIBKELMAPI_CONF_OPTS = -DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF -DKELM_PLATFORM_STUBS=OFF

$(eval $(cmake-package))
