# cmake -DSOURCE_DIR=... -DWORK_DIR=... -P node_test.cmake: the configure-time
# check of the Node.js that builds and tests the page, against stand-in `node`
# programs that report a version.
set(_node_cmake "${SOURCE_DIR}/cmake/Node.cmake")
set(_failures 0)

# CMake folds a long message over lines; compare it as one line.
macro(run_check dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMK_NODE_BIN_DIR=${dir}" -P "${_node_cmake}"
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " _err "${_err}")
endmacro()

# reported version | accepted?
set(_cases
    "v22.24.0|yes" "v22.12.0|yes" "v20.19.0|yes" "v24.1.0|yes"
    "v18.20.4|no" "v20.18.3|no" "v21.7.3|no" "v22.11.0|no" "22.24.0|no" "v22.24|no" "|no")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _reported)
  list(LENGTH _fields _n)
  math(EXPR _last "${_n} - 1")
  list(GET _fields ${_last} _accepted)
  if(_n EQUAL 1)
    set(_reported "")
  endif()
  set(_dir "${WORK_DIR}/node-${_reported}")
  file(MAKE_DIRECTORY "${_dir}")
  file(WRITE "${_dir}/node" "#!/bin/sh\necho '${_reported}'\n")
  file(CHMOD "${_dir}/node" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  run_check("${_dir}")
  string(FIND "${_err}" "cannot run the page's toolchain, which needs ^20.19 || >=22.12: run `make deps`" _at)
  if(_accepted STREQUAL "yes" AND NOT _rc EQUAL 0)
    message(SEND_ERROR "\"${_reported}\" was refused: ${_err}")
    math(EXPR _failures "${_failures} + 1")
  elseif(_accepted STREQUAL "no" AND (_rc EQUAL 0 OR _at EQUAL -1))
    message(SEND_ERROR "\"${_reported}\" was not refused with the check's text (exit ${_rc}): ${_err}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

# No node at all names the folder and the fix.
run_check("${WORK_DIR}/none")
string(FIND "${_err}" "Node.js is missing from ${WORK_DIR}/none: run `make deps`" _at)
if(_rc EQUAL 0 OR _at EQUAL -1)
  message(SEND_ERROR "a missing Node.js was not refused with the check's text: ${_err}")
  math(EXPR _failures "${_failures} + 1")
endif()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} Node.js check case(s) failed")
endif()
