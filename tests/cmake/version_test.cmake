# cmake -DSOURCE_DIR=... -P version_test.cmake: the version a build takes, and
# the configure-time refusal of one the launcher could not read back.
set(_version_cmake "${SOURCE_DIR}/cmake/Version.cmake")
set(_failures 0)

macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: got \"${actual}\", expected \"${expected}\"")
    math(EXPR _failures "${_failures} + 1")
  endif()
endmacro()

# No override: app.json's version.
file(READ "${SOURCE_DIR}/app.json" _app)
string(JSON _app_version GET "${_app}" version)
set(MK_APP_VERSION "")
include("${_version_cmake}")
expect("app.json's version" "${MK_VERSION}" "${_app_version}")

# given | whole version | numeric core | next patch
set(_accepted
    "2.0.0|2.0.0|2.0.0|2.0.1"
    "1.9.9|1.9.9|1.9.9|1.9.10"
    "2.0.0-rc.1+b7|2.0.0-rc.1+b7|2.0.0|2.0.1"
    "0.0.0-0.a-b.0a+001|0.0.0-0.a-b.0a+001|0.0.0|0.0.1"
    "3.1.4-a-01.-01|3.1.4-a-01.-01|3.1.4|3.1.5"
    "10.20.30+build|10.20.30+build|10.20.30|10.20.31")
foreach(_case IN LISTS _accepted)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _given)
  list(GET _fields 1 _whole)
  list(GET _fields 2 _core)
  list(GET _fields 3 _next)
  set(MK_APP_VERSION "${_given}")
  include("${_version_cmake}")
  expect("${_given}: version" "${MK_VERSION}" "${_whole}")
  expect("${_given}: core" "${MK_VERSION_MAJOR}.${MK_VERSION_MINOR}.${MK_VERSION_PATCH}" "${_core}")
  expect("${_given}: next" "${MK_NEXT_VERSION}" "${_next}")
endforeach()

# Each stops the configuration with the same text.
set(_refused "v2.0.0" "2.0" "2.0.0.1" "02.0.0" "2.0.0-" "2.0.0-rc..1" "2.0.0-01" "2.0.0-rc.01"
             "2.0.0+" "2.0.0+a..b" "2.0.0-rc_1" " 2.0.0")
foreach(_given IN LISTS _refused)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMK_APP_VERSION=${_given}" -P "${_version_cmake}"
                  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  string(FIND "${_err}" "MK_APP_VERSION \"${_given}\" is not a semantic version" _at)
  if(_rc EQUAL 0 OR _at EQUAL -1)
    message(SEND_ERROR "\"${_given}\" was not refused (exit ${_rc}): ${_err}")
    math(EXPR _failures "${_failures} + 1")
  endif()
endforeach()

if(_failures GREATER 0)
  message(FATAL_ERROR "${_failures} version case(s) failed")
endif()
