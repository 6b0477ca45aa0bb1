# The program's version, written once in app.json ("1.0.3"), unless a release
# build for another version sets MK_APP_VERSION (scripts/make-release.sh; any
# semantic version, "2.0.0-rc.1+b7"). Sets MK_VERSION (the whole text),
# MK_VERSION_MAJOR, _MINOR and _PATCH (its numeric core, all project() takes) and
# MK_NEXT_VERSION (one patch above the core: the self-update tests' newer
# release). Included before project(), and by itself in script mode by the tests;
# the including project re-runs CMake when app.json changes.
if(NOT DEFINED MK_APP_VERSION)
  set(MK_APP_VERSION "" CACHE STRING "Application version (a semantic version; empty: app.json's)")
endif()

set(_mk_number "(0|[1-9][0-9]*)")
set(_mk_core "^${_mk_number}\\.${_mk_number}\\.${_mk_number}")
if(MK_APP_VERSION STREQUAL "")
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../app.json" _mk_version_app)
  string(JSON MK_VERSION ERROR_VARIABLE _mk_version_error GET "${_mk_version_app}" version)
  if(_mk_version_error OR NOT MK_VERSION MATCHES "${_mk_core}$")
    message(FATAL_ERROR "app.json: \"version\" must be MAJOR.MINOR.PATCH (${_mk_version_error})")
  endif()
else()
  # Checked here by the rule the launcher parses its own version with, so a
  # release build with a version its updater cannot read never gets built.
  set(MK_VERSION "${MK_APP_VERSION}")
  set(_mk_identifiers "[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*")
  set(_mk_valid FALSE)
  if(MK_VERSION MATCHES "${_mk_core}(-${_mk_identifiers})?(\\+${_mk_identifiers})?$")
    # A numeric pre-release identifier has no leading zero.
    string(REGEX REPLACE "\\+.*" "" _mk_pre "${MK_VERSION}")
    string(REGEX MATCH "-.*" _mk_pre "${_mk_pre}")
    if(NOT _mk_pre MATCHES "(^-|\\.)0[0-9]+(\\.|$)")
      set(_mk_valid TRUE)
    endif()
  endif()
  if(NOT _mk_valid)
    message(FATAL_ERROR "MK_APP_VERSION \"${MK_APP_VERSION}\" is not a semantic version "
                        "(MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD])")
  endif()
endif()
string(REGEX MATCH "${_mk_core}" _mk_core_text "${MK_VERSION}")
set(MK_VERSION_MAJOR ${CMAKE_MATCH_1})
set(MK_VERSION_MINOR ${CMAKE_MATCH_2})
set(MK_VERSION_PATCH ${CMAKE_MATCH_3})
math(EXPR _mk_next_patch "${MK_VERSION_PATCH} + 1")
set(MK_NEXT_VERSION "${MK_VERSION_MAJOR}.${MK_VERSION_MINOR}.${_mk_next_patch}")
