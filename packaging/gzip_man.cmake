# Runs in CPack's staging folder before the package is made: man pages and
# the changelog are compressed the way Debian ships them (gzip -9n: no name, no time stamp, so
# the same page gives the same bytes).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
                        "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
