################################################################################
#
# libkelmapi
#
################################################################################

LIBKELMAPI_VERSION = 1.0.0
LIBKELMAPI_SITE = https://git.libkelmapi.example/libkelmapi.git
LIBKELMAPI_SITE_METHOD = git
LIBKELMAPI_LICENSE = Proprietary
LIBKELMAPI_INSTALL_STAGING = YES
LIBKELMAPI_SUPPORTS_IN_SOURCE_BUILD = NO
# The library, its headers, the CMake package and kelmapi.pc; the
# cmake-package infrastructure passes BUILD_TESTING=OFF and
# BUILD_SHARED_LIBS (OFF with BR2_STATIC_LIBS) itself.
LIBKELMAPI_CONF_OPTS = -DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF

$(eval $(cmake-package))
