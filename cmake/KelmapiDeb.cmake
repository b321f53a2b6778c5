# Debian packages, one per install component:
#
#   runtime         libkelmapi1             the shared library
#   development     libkelmapi-dev          headers, .so link, CMake package, kelmapi.pc
#   platform_stubs  kelmapi-platform-stubs  every stand-in with its headers and .pc
#   kelmctl         kelmctl                 the tool
#
#   cmake --workflow --preset package       Release build, packages, their test
#   cpack -G DEB --config build/package/CPackConfig.cmake -B DIR
#
# The packages install into /usr the files laid out for the configured
# prefix: a build for /usr (as the preset's) puts the libraries, CMake
# package and .pc files into Debian's multiarch directory.
#
# A file lands in the package of the component it is installed with, so a
# stand-in installed with platform_stubs is packaged without a change here;
# a component without a package name below becomes a package of its own,
# which the package test refuses.  Shared-library dependencies come from
# dpkg-shlibdeps, those between the packages from the component dependencies
# at exactly this version.  Every package carries cmake/debian/copyright, a
# changelog and, where lintian needs one, its reasoned overrides.

set(KELM_DEB_RUNTIME_PACKAGE libkelmapi${PROJECT_VERSION_MAJOR})
set(kelm_deb_components runtime development platform_stubs kelmctl)
set(kelm_deb_packages ${KELM_DEB_RUNTIME_PACKAGE} libkelmapi-dev kelmapi-platform-stubs kelmctl)

foreach(component package IN ZIP_LISTS kelm_deb_components kelm_deb_packages)
  string(TOUPPER ${component} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_PACKAGE_NAME libkelmapi)
set(CPACK_PACKAGE_VENDOR "libkelmapi developers")
set(CPACK_PACKAGE_CONTACT "libkelmapi developers <dev@libkelmapi.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE libkelmapi)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file for the library, so that programs built against it depend on
# a version that has what they use; the stand-ins carry no SONAME version and
# get none (CPack says so while packaging).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# dpkg-shlibdeps runs in the package's own staging folder; the libraries
# that kelmctl loads lie in those of the other packages, beside it.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}
  ../platform_stubs${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

set(kelm_deb_about
  "libkelmapi builds the requests of the kelm server, the control-plane service
of a network switch that hands out switch IDs, forwarding tags and anycast
switch IDs and keeps the switch-ID database, and decodes its replies and
notifications.  It calls the platform's messaging service, system manager
and multi-chassis manager, whose functions the calling process provides.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "client library of the kelm server
${kelm_deb_about}

This package contains the shared library.")

set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "client library of the kelm server - development files
${kelm_deb_about}

This package contains the headers, the CMake package (find_package(kelmapi))
and the pkg-config module kelmapi.")

set(CPACK_COMPONENT_PLATFORM_STUBS_DEPENDS development)
set(CPACK_DEBIAN_PLATFORM_STUBS_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PLATFORM_STUBS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PLATFORM_STUBS_DESCRIPTION "host stand-ins of the platform services for libkelmapi
In-process shared libraries that stand in for the switch platform's services
on a development host, so that programs on libkelmapi build and run there.
Not for a switch.

This package contains the stand-ins, their headers, the CMake component
platform_stubs of the kelmapi package and the pkg-config module
kelmapi-platform-stubs.")

set(CPACK_COMPONENT_KELMCTL_DEPENDS runtime platform_stubs)
set(CPACK_DEBIAN_KELMCTL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_KELMCTL_DESCRIPTION "encode and decode kelm server messages
kelmctl runs libkelmapi's request and parse functions on the messaging
stand-in: it prints what a request puts on the wire, decodes replies given in
hex, and runs one request of every family against a stand-in server.  For
developers of kelm clients.")

# What every package carries in /usr/share: copyright, changelog, lintian
# overrides; a plain install leaves them out.  Deferred, like CPack, which
# takes the components known when it is included, to the end of the top
# directory, when every directory has declared its install rules: only the
# components that exist get a package.
function(kelm_deb_finish)
  get_cmake_property(components COMPONENTS)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  find_program(KELM_GZIP gzip)
  set(debian ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian)
  foreach(component package IN ZIP_LISTS kelm_deb_components kelm_deb_packages)
    if(NOT component IN_LIST components)
      continue()
    endif()
    set(changelog ${PROJECT_BINARY_DIR}/package/debian/${package}/changelog.Debian)
    configure_file(${debian}/changelog.in ${changelog} @ONLY)
    if(KELM_GZIP)
      execute_process(COMMAND ${KELM_GZIP} -9nf ${changelog} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    install(FILES ${debian}/copyright ${changelog}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
    # The overrides of every package, then the package's own.
    file(READ ${debian}/all.lintian-overrides overrides)
    if(EXISTS ${debian}/${package}.lintian-overrides)
      file(READ ${debian}/${package}.lintian-overrides own)
      string(APPEND overrides "${own}")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/package/debian/${package}/lintian-overrides "${overrides}")
    install(FILES ${PROJECT_BINARY_DIR}/package/debian/${package}/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endfunction()
# The manual pages compressed in the packages only.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/compress_manual_pages.cmake)
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kelm_deb_finish)
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include CPack)
