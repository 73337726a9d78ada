# Runs in CPack's staging folder before the package is made, for what only the
# Debian package carries: man pages and the changelog compressed the way
# Debian ships them (gzip -9n: no name, no time stamp, so the same page gives
# the same bytes), and the package's lintian overrides.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
                        "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

file(GLOB staged_prefix LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/share")
# Not file(INSTALL): that would put the file under DESTDIR, the staging folder, again.
set(overrides "${staged_prefix}/lintian/overrides/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${staged_prefix}/lintian/overrides")
file(COPY_FILE "${CPACK_CORVANTA_LINTIAN_OVERRIDES}" "${overrides}")
file(CHMOD "${overrides}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
