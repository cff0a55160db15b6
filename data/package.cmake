# The Debian package, built by CPack from the install rules: `cpack -G DEB` in a Release build
# directory (scripts/package does it and checks the result).
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrow developers")
set(CPACK_PACKAGE_CONTACT "Kestrow developers <dev@kestrow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find disks low on free space and list running processes")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The package holds what the rules install under the prefix, not the build tree's own prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrow developers <dev@kestrow.invalid>")
# The extended description; CPack puts the summary above it as the synopsis, indents it and writes
# " ." for the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrow is a small desktop program that reports on the machine it runs
on. From one window it runs three reports: two checks that list the local
fixed disks whose free space is below a threshold given in megabytes, one
by enumerating every drive and one through a query, and a list of the
running processes with their priority, working set, page faults, threads
and open handles.

The drives come from the mount table, the processes from /proc.")
# The libraries the program links come from dpkg-shlibdeps. Qt loads its platform plugins at run
# time, which shlibdeps cannot see: without them no window opens at all, so they are a dependency,
# not a recommendation. Its GTK platform theme, also loaded at run time, lets the window follow the
# theme of a desktop that uses GTK (a dark one too); the window opens without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
