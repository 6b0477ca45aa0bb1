# The program's version, written once in app.json: MK_VERSION ("1.0.3") and
# its parts MK_VERSION_MAJOR, _MINOR and _PATCH. Included before project();
# the including project re-runs CMake when app.json changes.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../app.json" _mk_version_app)
string(JSON MK_VERSION ERROR_VARIABLE _mk_version_error GET "${_mk_version_app}" version)
if(_mk_version_error OR NOT MK_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "app.json: \"version\" must be MAJOR.MINOR.PATCH (${_mk_version_error})")
endif()
set(MK_VERSION_MAJOR ${CMAKE_MATCH_1})
set(MK_VERSION_MINOR ${CMAKE_MATCH_2})
set(MK_VERSION_PATCH ${CMAKE_MATCH_3})
