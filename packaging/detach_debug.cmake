# Runs at install time on the installed program (PROGRAM, with DESTDIR
# applied): its debug information moves to the file the build-id names,
# DEBUG_ROOT/.build-id/xx/yyyy.debug, and the program is stripped the way
# Debian strips executables. The logger's stack traces find the file there
# (src/logger/stacktrace.cpp) to name each frame's source file and line; gdb
# finds it too. The sections stay uncompressed: a trace then maps the pages
# it needs from the file instead of inflating every section into the heap
# (about 70 MB, and most of a second each time), and the package, compressed
# as a whole, comes out smaller too.
#   OBJCOPY, STRIP, READELF: the binutils; PROGRAM, DEBUG_ROOT: paths.
execute_process(COMMAND "${READELF}" --notes "${PROGRAM}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build-id: its debug file could not be found")
endif()
set(debug_file "${DEBUG_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
get_filename_component(debug_dir "${debug_file}" DIRECTORY)
file(MAKE_DIRECTORY "${debug_dir}")
message(STATUS "Detaching: ${debug_file}")
execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${PROGRAM}" "${debug_file}" COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND "${STRIP}" --remove-section=.comment --remove-section=.note "${PROGRAM}"
                COMMAND_ERROR_IS_FATAL ANY)
