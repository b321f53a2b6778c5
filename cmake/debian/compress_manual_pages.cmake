# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on its staging folders before it
# packs them: the manual pages compressed as Debian wants them (gzip -9n).
# A plain install leaves the pages as they are and needs no gzip.
find_program(KELM_GZIP gzip REQUIRED)
file(GLOB_RECURSE kelm_pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER kelm_pages INCLUDE REGEX "/share/man/man[0-9]/[^/]+\\.[0-9]$")
foreach(kelm_page IN LISTS kelm_pages)
  execute_process(COMMAND "${KELM_GZIP}" -9n "${kelm_page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
