# Builds the dashboard page: `npm ci` when the installed packages are missing
# or older than the lock file, then `npm run build` (frontend/dist).
#   cmake -DFRONTEND_DIR=<frontend> -P build_page.cmake
find_program(NPM npm REQUIRED)
set(installed ${FRONTEND_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build --silent
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${FRONTEND_DIR}")
endif()
