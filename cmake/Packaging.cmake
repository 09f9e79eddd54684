# The Debian package, made by CPack (make deb): the installed tree under /usr.
# Its dependencies come from dpkg-shlibdeps (dpkg-dev), from the libraries the
# programs are linked with; a library the programs load only when they run is
# not one of them.
set(KELVAST_PACKAGE_MAINTAINER "Kelvast developers <kelvast@localhost>"
  CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvast)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvast")
set(CPACK_PACKAGE_CONTACT "${KELVAST_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-stage installation launcher: packer, launcher stub and bootstrap")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVAST_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary line in front of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kelvast-pack makes self-extracting launcher files: a copy of the launcher
stub KelvastStub with a compressed payload of files and a command appended.
Run, a launcher file writes its files into a work folder, runs the command
(normally the bootstrap install, also in this package), waits for it and
removes the folder. kelvast-pack also lists and verifies launcher files.
The package holds kelvast-pack, the stub, the bootstrap and a sample payload.")
include(CPack)
