# The page's toolchain runs on the project's own Node.js in .tools/node
# (scripts/install-node.sh, run by `make deps`), never on whatever node is on
# PATH: Debian 12's own is 18, too old for Vite 7. MK_NODE_ENV puts its bin/
# first on PATH for the tools that npm starts with `#!/usr/bin/env node`.
# Also runs as a script (cmake -DMK_NODE_BIN_DIR=… -P Node.cmake) for its test.
if(NOT DEFINED MK_NODE_BIN_DIR)
  set(MK_NODE_BIN_DIR ${CMAKE_SOURCE_DIR}/.tools/node/bin)
endif()

# What Vite 7 asks for (playwright-core asks for 20 or later).
set(MK_NODE_SUPPORTED "^20.19 || >=22.12")
set(_mk_node_fix "run `make deps` (or scripts/install-node.sh) to install the project's own Node.js")

find_program(MK_NODE node PATHS ${MK_NODE_BIN_DIR} NO_DEFAULT_PATH NO_CACHE)
if(NOT MK_NODE)
  message(FATAL_ERROR "Node.js is missing from ${MK_NODE_BIN_DIR}: ${_mk_node_fix}.")
endif()
execute_process(COMMAND ${MK_NODE} --version OUTPUT_VARIABLE _mk_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _mk_node_result ERROR_QUIET)
set(_mk_node_ok FALSE)
if(_mk_node_result EQUAL 0 AND _mk_node_version MATCHES "^v([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  set(_mk_node_major ${CMAKE_MATCH_1})
  set(_mk_node_minor ${CMAKE_MATCH_2})
  string(REGEX REPLACE "^v" "" _mk_node_version "${_mk_node_version}")
  if((_mk_node_major EQUAL 20 AND _mk_node_minor GREATER_EQUAL 19)
     OR _mk_node_version VERSION_GREATER_EQUAL 22.12)
    set(_mk_node_ok TRUE)
  endif()
endif()
if(NOT _mk_node_ok)
  message(FATAL_ERROR "Node.js \"${_mk_node_version}\" (${MK_NODE}) cannot run the page's toolchain, "
                      "which needs ${MK_NODE_SUPPORTED}: ${_mk_node_fix}.")
endif()

set(MK_NPM ${MK_NODE_BIN_DIR}/npm)
set(MK_NPX ${MK_NODE_BIN_DIR}/npx)
set(MK_NODE_ENV "PATH=${MK_NODE_BIN_DIR}:$ENV{PATH}")
