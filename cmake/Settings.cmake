# Settings fixed when the program is built. The defaults make a plain build
# talk to the local dev API server.
set(MK_API_ORIGIN "https://localhost:8443" CACHE STRING "HTTPS origin of the launcher API server")
set(MK_DEV_STATE_DIR "${CMAKE_SOURCE_DIR}/.devstate" CACHE PATH "Folder holding the dev CA and server certificate")
# A CA certificate that this build trusts in addition to the system's roots.
# Dev builds name the local development CA; release builds leave it empty.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_mk_default_ca "")
else()
  set(_mk_default_ca "${MK_DEV_STATE_DIR}/ca.crt")
endif()
set(MK_EXTRA_CA_FILE "${_mk_default_ca}" CACHE FILEPATH "Extra trusted CA certificate (PEM), embedded at build time")

set(_mk_ca_pem "")
if(MK_EXTRA_CA_FILE AND EXISTS "${MK_EXTRA_CA_FILE}")
  file(READ "${MK_EXTRA_CA_FILE}" _mk_ca_pem)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MK_EXTRA_CA_FILE}")
elseif(MK_EXTRA_CA_FILE)
  message(WARNING "MK_EXTRA_CA_FILE ${MK_EXTRA_CA_FILE} does not exist; run scripts/dev-certs.sh")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
