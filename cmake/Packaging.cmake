# Installing into the usual layout and the Debian package. The program is one
# self-contained executable (the page is embedded), so a package holds that,
# its desktop entry, icons and manual page.
include(GNUInstallDirs)
# Folders the install makes (and the package holds) have these modes, not the umask's.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

string(JSON MK_PRODUCT_NAME GET "${MK_APP_JSON}" productName)
string(JSON MK_APP_ID GET "${MK_APP_JSON}" identifier)

set(_mk_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/marrowkeeper.desktop.in ${_mk_pkg_dir}/${MK_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/marrowkeeper.1.in ${_mk_pkg_dir}/marrowkeeper.1 @ONLY)

# Debian wants manual pages and changelogs compressed with gzip -9n, so that the
# package is the same bytes whoever builds it.
add_custom_command(
  OUTPUT ${_mk_pkg_dir}/marrowkeeper.1.gz
  COMMAND gzip -9nc ${_mk_pkg_dir}/marrowkeeper.1 > ${_mk_pkg_dir}/marrowkeeper.1.gz
  DEPENDS ${_mk_pkg_dir}/marrowkeeper.1
  VERBATIM)
file(WRITE ${_mk_pkg_dir}/changelog
     "marrowkeeper (${MK_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${MK_VERSION}.\n\n"
     " -- Marrowkeeper launcher developers <launcher@marrowkeeper.test>  Tue, 15 Dec 2026 12:00:00 +0000\n")
add_custom_command(
  OUTPUT ${_mk_pkg_dir}/changelog.gz
  COMMAND gzip -9nc ${_mk_pkg_dir}/changelog > ${_mk_pkg_dir}/changelog.gz
  DEPENDS ${_mk_pkg_dir}/changelog
  VERBATIM)

# The hicolor theme sizes a desktop asks for most, made from the largest icon.
set(_mk_icon_sizes 16 24 32 48 64 128 256)
set(_mk_icons "")
foreach(size IN LISTS _mk_icon_sizes)
  set(icon ${_mk_pkg_dir}/icons/${size}x${size}/${MK_APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_mk_pkg_dir}/icons/${size}x${size}
    COMMAND convert ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png -resize ${size}x${size} -strip ${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
    VERBATIM)
  list(APPEND _mk_icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(mk_package_files ALL
  DEPENDS ${_mk_icons} ${_mk_pkg_dir}/marrowkeeper.1.gz ${_mk_pkg_dir}/changelog.gz)

install(TARGETS marrowkeeper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_mk_pkg_dir}/${MK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_mk_pkg_dir}/marrowkeeper.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_mk_pkg_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marrowkeeper)
set(CPACK_PACKAGE_VERSION ${MK_VERSION})
set(CPACK_PACKAGE_VENDOR "${MK_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "${MK_PUBLISHER} <launcher@marrowkeeper.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the online game ${MK_PRODUCT_NAME}")
# CPack puts the summary first; this is the long description under it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Signs a player in with their website account, installs and updates the\n"
    "game client with live progress, and starts the game with the chosen\n"
    "DirectX version. The game itself is a Windows program, run through wine.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# "games" is for games themselves; this only starts one.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies are read off the executable by dpkg-shlibdeps (the web view's
# TLS module comes with libsoup's own dependencies). The game is a Windows
# program, which wine runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The package is made only from the `package` preset's release build (`make package`),
# which trusts no development authority, pins no certificate and takes no automation;
# `make test-package` checks it (packaging/check-package.sh).
