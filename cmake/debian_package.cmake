# The Debian package, built with `cpack -G DEB` from a build folder
# (scripts/package.sh). It holds what the install rules install under /usr.
set(CPACK_PACKAGE_NAME pendrake)
set(CPACK_PACKAGE_VENDOR "Pendrake Developers")
set(CPACK_PACKAGE_CONTACT "Pendrake Developers <dev@pendrake.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "NTP clock offset meter and timestamp converter")
# One string: set() with several would join them with CMake's list separator ';'.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Pendrake measures how far the local clock is from an NTP server and can set\n"
    "the clock by the measured amount; as an ordinary user through the system's\n"
    "time service (systemd-timedated), which asks for authorisation through polkit.\n"
    "It also converts NTP timestamps between hexadecimal and calendar forms.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision of that version (Debian's "-1"); it makes the
# package non-native, so its changelog is changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/pendrake/pendrake")
# The libraries' packages (Qt 6 Widgets and D-Bus, the C++ runtime) from what
# the binary links, by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Setting the clock as an ordinary user needs the time service and polkit;
# root does without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, polkitd")

# What Debian wants in every package's documentation folder: the changelog,
# whose latest entry is this package's version, and the copyright in the
# machine-readable format.
set(PENDRAKE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pendrake)
pendrake_install_gzipped(packaging/changelog.Debian ${PENDRAKE_DOC_DIR} changelog.Debian)
install(FILES packaging/copyright DESTINATION ${PENDRAKE_DOC_DIR})
# The one lintian tag left on purpose, with the reason.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME pendrake)

include(CPack)
