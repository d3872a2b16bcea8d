# The Debian package "nimbrel", made by CPack's DEB generator (scripts/package configures the
# build for /usr and runs it). Its maintainer scripts enable and start the helper's socket on
# installation and upgrade, and stop and disable it on removal.

if(NOT NIMBREL_PACKAGE)
  return()
endif()

# Debian's documentation of the package: where it comes from, and what changed.
set(debian_folder ${PROJECT_SOURCE_DIR}/packaging/debian)
set(package_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/nimbrel)
install(FILES ${debian_folder}/copyright DESTINATION ${package_doc_dir})
set(compressed_changelog ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${compressed_changelog}
                   COMMAND gzip -9nc ${debian_folder}/changelog > ${compressed_changelog}
                   DEPENDS ${debian_folder}/changelog VERBATIM)
add_custom_target(nimbrel_debian_changelog ALL DEPENDS ${compressed_changelog})
install(FILES ${compressed_changelog} DESTINATION ${package_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR Ostrivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make this computer's network slow, late and lossy")
# The synopsis, and the long description under it (CPack indents its lines).
set(CPACK_PACKAGE_DESCRIPTION
    "Nimbrel lets software be tested on poor network links without leaving the\n"
    "desk. A tray application holds profiles (bandwidth cap, delay and packet\n"
    "loss per direction, destinations, ports, protocols and a time limit) and\n"
    "asks a privileged helper, started by systemd through its socket, to apply\n"
    "them with nftables and traffic control.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ostrivane <nimbrel@ostrivane.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries' packages come from dpkg-shlibdeps; besides them, the programs that
# Nimbrel runs: tc and ip (the shaper), deb-systemd-helper and deb-systemd-invoke (the
# maintainer scripts); pkexec asks for the approval when the helper is registered from the
# application, which a package installation never needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "iproute2, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
# GNOME shows tray icons only with its AppIndicator extension.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian_folder}/postinst ${debian_folder}/prerm ${debian_folder}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
