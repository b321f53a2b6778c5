# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on its staging folders before it
# packs them: the manual pages compressed as Debian wants them (gzip -9n),
# each link pointing at the compressed page.  A plain install leaves the
# pages as they are and needs no gzip.
find_program(KELM_GZIP gzip REQUIRED)
file(GLOB_RECURSE kelm_pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER kelm_pages INCLUDE REGEX "/share/man/man[0-9]/[^/]+\\.[0-9]$")
foreach(kelm_page IN LISTS kelm_pages)
  if(IS_SYMLINK "${kelm_page}")
    file(READ_SYMLINK "${kelm_page}" kelm_target)
    file(REMOVE "${kelm_page}")
    file(CREATE_LINK "${kelm_target}.gz" "${kelm_page}.gz" SYMBOLIC)
  else()
    execute_process(COMMAND "${KELM_GZIP}" -9n "${kelm_page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
