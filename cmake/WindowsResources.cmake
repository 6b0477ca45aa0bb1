# The Windows program's resources (cmake/windows/): the icon group made from the
# project's icon now (16 to 256 pixels, 32 bits), the manifest and the version record
# from the build's configuration. Sets MK_WINDOWS_RC to the resource script to compile.
enable_language(RC)
find_program(MK_CONVERT convert REQUIRED)
set(MK_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/marrowkeeper.ico)
add_custom_command(
  OUTPUT ${MK_WINDOWS_ICON}
  COMMAND ${MK_CONVERT} ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png -background none
          -define icon:auto-resize=256,64,48,32,24,16 ${MK_WINDOWS_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
  COMMENT "Making the Windows icon group"
  VERBATIM)
add_custom_target(mk_windows_icon DEPENDS ${MK_WINDOWS_ICON})

string(JSON MK_PRODUCT_NAME GET "${MK_APP_JSON}" productName)
string(JSON MK_APP_IDENTIFIER GET "${MK_APP_JSON}" identifier)
set(MK_COPYRIGHT "Copyright 2026 ${MK_PUBLISHER}")
set(MK_WINDOWS_MANIFEST ${CMAKE_BINARY_DIR}/generated/marrowkeeper.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/marrowkeeper.manifest.in ${MK_WINDOWS_MANIFEST}
               @ONLY)
set(MK_WINDOWS_RC ${CMAKE_BINARY_DIR}/generated/marrowkeeper.rc)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/marrowkeeper.rc.in ${MK_WINDOWS_RC} @ONLY)
# The next patch version's (target marrowkeeper-next), for the self-update's tests.
block()
  set(MK_VERSION ${MK_NEXT_VERSION})
  string(REGEX MATCH "[0-9]+$" MK_VERSION_PATCH "${MK_NEXT_VERSION}")
  set(MK_WINDOWS_MANIFEST ${CMAKE_BINARY_DIR}/generated/marrowkeeper-next.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/marrowkeeper.manifest.in
                 ${MK_WINDOWS_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/marrowkeeper.rc.in
                 ${CMAKE_BINARY_DIR}/generated/marrowkeeper-next.rc @ONLY)
endblock()
set(MK_WINDOWS_RC_NEXT ${CMAKE_BINARY_DIR}/generated/marrowkeeper-next.rc)
set_source_files_properties(${MK_WINDOWS_RC} ${MK_WINDOWS_RC_NEXT} PROPERTIES
  OBJECT_DEPENDS "${MK_WINDOWS_ICON};${MK_WINDOWS_MANIFEST}")
