# Settings fixed when the program is built. The defaults make a plain build
# talk to the local dev API server.
set(MK_API_ORIGIN "https://localhost:8443" CACHE STRING "HTTPS origin of the launcher API server")
set(MK_DEV_STATE_DIR "${CMAKE_SOURCE_DIR}/.devstate" CACHE PATH "Folder holding the dev CA and server certificate")
# mk_dev_pem(VAR LEAF DOC OUT): a PEM file named by the cache variable VAR
# (default: LEAF in the dev-state folder, none in release builds), read into OUT.
function(mk_dev_pem var leaf doc out)
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    set(default "")
  else()
    set(default "${MK_DEV_STATE_DIR}/${leaf}")
  endif()
  set(${var} "${default}" CACHE FILEPATH "${doc}")
  set(pem "")
  if(${var} AND EXISTS "${${var}}")
    file(READ "${${var}}" pem)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${${var}}")
  elseif(${var})
    message(WARNING "${var} ${${var}} does not exist; run scripts/dev-certs.sh")
  endif()
  set(${out} "${pem}" PARENT_SCOPE)
endfunction()

# A CA certificate that this build trusts in addition to the system's roots:
# the local development CA in dev builds, none in release builds.
mk_dev_pem(MK_EXTRA_CA_FILE ca.crt "Extra trusted CA certificate (PEM), embedded at build time" _mk_ca_pem)

# Who publishes the launcher, as packages and the Windows program's records name it.
set(MK_PUBLISHER "Marrowkeeper launcher developers")

# Origins the page's content-security policy names besides the API origin.
set(MK_PAGE_ORIGIN_HTTPS "https://app.localhost" CACHE STRING "The page origin's https form, as the Windows shell serves it")
set(MK_PAGE_ORIGIN_HTTP "http://app.localhost" CACHE STRING "The page origin's http form")
set(MK_LOCAL_FILE_ORIGIN "https://asset.localhost" CACHE STRING "The local-file origin (not served by this program)")
set(MK_FONT_STYLESHEET_ORIGIN "https://fonts.googleapis.com" CACHE STRING "Web-font style sheet origin")
set(MK_FONT_FILE_ORIGIN "https://fonts.gstatic.com" CACHE STRING "Web-font file origin")

# The update public key: Base64 of a minisign public-key file. Dev builds use
# the key pair made by scripts/dev-certs.sh; release builds must name theirs.
set(_mk_default_pubkey "")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" AND EXISTS "${MK_DEV_STATE_DIR}/updater.pub")
  execute_process(COMMAND base64 -w0 "${MK_DEV_STATE_DIR}/updater.pub" OUTPUT_VARIABLE _mk_default_pubkey
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(MK_UPDATER_PUBKEY "${_mk_default_pubkey}" CACHE STRING "Update public key (Base64 of a minisign .pub file)")
# A tree configured before `make deps` made the dev key cached it empty: take the key now.
if(NOT MK_UPDATER_PUBKEY AND _mk_default_pubkey)
  set_property(CACHE MK_UPDATER_PUBKEY PROPERTY VALUE "${_mk_default_pubkey}")
endif()
if(NOT MK_UPDATER_PUBKEY)
  message(WARNING "MK_UPDATER_PUBKEY is empty: updates cannot be verified by this build")
endif()

# Test builds accept WebDriver automation of the window; release builds never do.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_mk_automation OFF)
else()
  set(_mk_automation ON)
endif()
option(MK_AUTOMATION "Accept WebDriver automation of the window (test builds)" ${_mk_automation})

# The application configuration and the window's capability, read now and
# carried as text; the program builds its configuration from them at start.
file(READ "${CMAKE_SOURCE_DIR}/app.json" _mk_app_json)
string(CONFIGURE "${_mk_app_json}" MK_APP_JSON @ONLY)
# The version the launcher reports and compares releases against (cmake/Version.cmake).
string(JSON MK_APP_JSON SET "${MK_APP_JSON}" version "\"${MK_VERSION}\"")
string(JSON _mk_check ERROR_VARIABLE _mk_app_error GET "${MK_APP_JSON}" productName)
if(_mk_app_error)
  message(FATAL_ERROR "app.json: ${_mk_app_error}")
endif()
# The name of the player's data folder, known before the configuration is read at start-up
# (the log of a start-up that failed lives there).
string(JSON MK_APP_IDENTIFIER GET "${MK_APP_JSON}" identifier)
file(READ "${CMAKE_SOURCE_DIR}/capabilities/main.json" MK_CAPABILITY_JSON)
string(JSON _mk_check ERROR_VARIABLE _mk_cap_error GET "${MK_CAPABILITY_JSON}" identifier)
if(_mk_cap_error)
  message(FATAL_ERROR "capabilities/main.json: ${_mk_cap_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_SOURCE_DIR}/app.json" "${CMAKE_SOURCE_DIR}/capabilities/main.json")
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_config_data.cpp.in
               ${CMAKE_BINARY_DIR}/generated/app_config_data.cpp @ONLY)
# The same program one patch version up (target marrowkeeper-next): a real newer
# release for the self-update's tests, linked from this build's own objects.
set(_mk_app_json_current "${MK_APP_JSON}")
string(JSON MK_APP_JSON SET "${MK_APP_JSON}" version "\"${MK_NEXT_VERSION}\"")
configure_file(${CMAKE_SOURCE_DIR}/cmake/app_config_data.cpp.in
               ${CMAKE_BINARY_DIR}/generated/app_config_data_next.cpp @ONLY)
set(MK_APP_JSON "${_mk_app_json_current}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/next_version.txt CONTENT "${MK_NEXT_VERSION}\n")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/version.txt CONTENT "${MK_VERSION}\n")

if(MK_AUTOMATION)
  set(MK_AUTOMATION_VALUE true)
else()
  set(MK_AUTOMATION_VALUE false)
endif()

# The dev server's certificate, which the window of a dev build accepts for
# localhost (the web view trusts leaf certificates, not a CA, this way).
mk_dev_pem(MK_DEV_SERVER_CERT_FILE server.crt "Dev server certificate the window accepts for localhost"
           MK_DEV_SERVER_CERT_PEM)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
