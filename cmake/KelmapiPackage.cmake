# Installation: the library with its SONAME links, the public headers
# (kelmapi.h and the C++ kelmapi.hpp), a CMake package
# (find_package(kelmapi CONFIG) gives kelmapi::kelmapi) and kelmapi.pc.
# The platform stand-ins, kelmctl and the capture shim are components that a
# plain `cmake --install` leaves out:
#
#   cmake --install build/default --prefix P                            library
#                                    (components runtime and development)
#   cmake --install build/default --prefix P --component platform_stubs stand-ins
#   cmake --install build/default --prefix P --component kelmctl        the tool
#   cmake --install build/default --prefix P --component capture        the shim
#                                    (LIBDIR/kelmapi/libkelm_capture.so)
#
# With the stand-ins installed, find_package(kelmapi CONFIG COMPONENTS
# platform_stubs) also gives kelmapi::platform_stubs, and the pkg-config
# module kelmapi-platform-stubs is available.
include(CMakePackageConfigHelpers)

# The version macros of the public header state the project's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/kelmapi.h kelm_version_lines
  REGEX "^#define KELMAPI_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(kelm_header_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX REPLACE ".*#define KELMAPI_VERSION_${part} +([0-9]+).*" "\\1" value
    "${kelm_version_lines}")
  list(APPEND kelm_header_version ${value})
endforeach()
string(REPLACE ";" "." kelm_header_version "${kelm_header_version}")
string(REGEX REPLACE ".*#define KELMAPI_VERSION_STRING +\"([^\"]*)\".*" "\\1"
  kelm_header_version_string "${kelm_version_lines}")
if(NOT kelm_header_version STREQUAL PROJECT_VERSION OR
   NOT kelm_header_version_string STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/kelmapi.h states version ${kelm_header_version} "
    "(\"${kelm_header_version_string}\"), the project ${PROJECT_VERSION}")
endif()

set(KELM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelmapi)
set(KELM_STUBDIR ${CMAKE_INSTALL_LIBDIR})
if(KELM_INSTALL_STUBDIR)
  set(KELM_STUBDIR ${KELM_INSTALL_STUBDIR})
endif()
set(KELM_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The library ----------------------------------------------------------

# Two components: runtime, the shared library and its SONAME link, and
# development, all that builds against it.
# (A static build's libkelmapi.a: development.)
install(TARGETS kelmapi EXPORT kelmapiTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT kelmapiTargets NAMESPACE kelmapi::
  DESTINATION ${KELM_CMAKE_DIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kelmapiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/kelmapiConfig.cmake
  INSTALL_DESTINATION ${KELM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kelmapiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kelmapiConfig.cmake
              ${PROJECT_BINARY_DIR}/package/kelmapiConfigVersion.cmake
  DESTINATION ${KELM_CMAKE_DIR} COMPONENT development)

# pkg-config modules: every path from ${prefix}, which is the prefix that
# the files are installed into (cmake --install --prefix), so they are
# written at install time.  On a system prefix pkg-config drops the -I and
# -L of its own directories: `pkg-config --cflags --libs kelmapi` gives
# -lkelmapi.  A folder given as an absolute path (-DCMAKE_INSTALL_LIBDIR=
# /usr/lib32, as some distributions pass it) is that path, GNUInstallDirs'
# FULL one, in the module and as the install's destination.
#   kelm_install_pc(NAME COMPONENT [EXCLUDE_FROM_ALL]): cmake/NAME.pc.in,
#   whose @VARIABLES@ are those of this directory and @KELM_PC_PREFIX@.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KELM_PC_${dir} "${CMAKE_INSTALL_FULL_${dir}}")
  else()
    set(KELM_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
function(kelm_install_pc name component)
  # Everything but the prefix now; the prefix when installing.
  set(KELM_PC_PREFIX @KELM_PC_PREFIX@)
  set(template ${PROJECT_BINARY_DIR}/package/${name}.pc.in)
  set(written ${PROJECT_BINARY_DIR}/package/install/${name}.pc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.pc.in ${template} @ONLY)
  install(CODE "
    set(KELM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${template}\" \"${written}\" @ONLY)"
    COMPONENT ${component} ${ARGN})
  # install(FILES) takes a relative destination under the prefix and an
  # absolute one as it is, DESTDIR before both.
  install(FILES ${written} DESTINATION ${KELM_PKGCONFIG_DIR} COMPONENT ${component} ${ARGN})
endfunction()
kelm_install_pc(kelmapi development)

# ---- The platform stand-ins (optional) --------------------------------------
if(NOT KELM_PLATFORM_STUBS)
  return()
endif()

set_target_properties(kelm_platform_headers PROPERTIES EXPORT_NAME platform_headers)
set_target_properties(kelm_platform_stubs PROPERTIES EXPORT_NAME platform_stubs)
# The server's stand-in finds the messaging stand-in beside it.
set_target_properties(kelm_server_stub PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kelm_platform_headers kelm_platform_stubs ulk_stub hestor_stub ovani_stub
    kelm_server_stub
  EXPORT kelmapiPlatformStubsTargets
  LIBRARY DESTINATION ${KELM_STUBDIR} COMPONENT platform_stubs NAMELINK_COMPONENT platform_stubs
    EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelmapi-platform
  COMPONENT platform_stubs EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.h")
install(EXPORT kelmapiPlatformStubsTargets NAMESPACE kelmapi::
  DESTINATION ${KELM_CMAKE_DIR} COMPONENT platform_stubs EXCLUDE_FROM_ALL)
# In a folder of their own (KELM_INSTALL_STUBDIR), programs find them by
# the run path that the module gives.
if(IS_ABSOLUTE "${KELM_STUBDIR}")
  set(KELM_PC_STUBDIR "${KELM_STUBDIR}")
else()
  set(KELM_PC_STUBDIR "\${prefix}/${KELM_STUBDIR}")
endif()
set(KELM_PC_STUB_RPATH "")
if(NOT KELM_STUBDIR STREQUAL CMAKE_INSTALL_LIBDIR)
  set(KELM_PC_STUB_RPATH " -Wl,-rpath,\${libdir}")
endif()
kelm_install_pc(kelmapi-platform-stubs platform_stubs EXCLUDE_FROM_ALL)
