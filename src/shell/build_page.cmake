# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the page of UI_DIR (npm, then Vite into DIST_DIR in the build tree) and
# compresses every file of DIST_DIR with Brotli into BR_DIR/<path>.br. Fails the
# build with a clear message.
if(EXISTS ${UI_DIR}/package-lock.json)
  set(install_cmd ci)
else()
  set(install_cmd install)
endif()
if(NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${UI_DIR}/node_modules/.package-lock.json)
  execute_process(COMMAND ${NPM} ${install_cmd} --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ${install_cmd} failed in ${UI_DIR} (exit ${rc}): the page's packages could not be installed; is the npm registry reachable?")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${DIST_DIR} --emptyOutDir WORKING_DIRECTORY ${UI_DIR}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR} (exit ${rc})")
endif()

file(REMOVE_RECURSE ${BR_DIR})
file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
if(NOT files)
  message(FATAL_ERROR "the page build left no files in ${DIST_DIR}")
endif()
foreach(f ${files})
  get_filename_component(sub ${BR_DIR}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${sub})
  execute_process(COMMAND ${BROTLI} --quality=11 --force --output=${BR_DIR}/${f}.br ${DIST_DIR}/${f} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${f}")
  endif()
endforeach()
