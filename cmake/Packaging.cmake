# The Debian package, made by CPack (make deb): the installed tree under /usr.
# Its dependencies come from dpkg-shlibdeps (dpkg-dev), from the libraries the
# programs are linked with; a library the programs load only when they run is
# not one of them.

# The packager names themselves: -DKELVAST_PACKAGE_MAINTAINER='Name <mail>'.
# The placeholder is no address anyone reads.
set(KELVAST_PACKAGE_MAINTAINER "Kelvast packager <packager@example.invalid>"
  CACHE STRING "Maintainer named in the Debian package, its copyright file and its changelog: Name <mail>")

# The copyright file (the licence, LICENSE) and the changelog that every
# Debian package carries in share/doc/kelvast; `make install` puts them there
# too. The changelog is compressed as distributions keep it.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE KELVAST_LICENSE_TEXT)
set(package_doc ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright.in ${package_doc}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog.in ${package_doc}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${package_doc}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${package_doc}/changelog > ${package_doc}/changelog.gz
  DEPENDS ${package_doc}/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(kelvast_package_doc ALL DEPENDS ${package_doc}/changelog.gz)
install(FILES ${package_doc}/copyright ${package_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvast)

# Everything the install rules take, and nothing else (no tests, no
# benchmarks): make demo, make install and make deb build only this. An
# install, CPack's included, builds nothing itself (by default it would build
# every target first, the tests too).
add_custom_target(kelvast_shipped)
add_dependencies(kelvast_shipped kelvast-pack KelvastStub kelvast_install quorvant-sample kelvast_man_page
  kelvast_package_doc ${KELVAST_WINDOWS_PROGRAM_TARGETS})
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The changelog's date, in seconds, for the package's timestamps (read by
# cpack from CPackOptions.cmake).
set(KELVAST_CHANGELOG_EPOCH "")
find_program(KELVAST_DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(KELVAST_DPKG_PARSECHANGELOG)
  execute_process(COMMAND ${KELVAST_DPKG_PARSECHANGELOG} -l ${package_doc}/changelog -S Timestamp
    OUTPUT_VARIABLE KELVAST_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/cpack-options.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake)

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
The package holds kelvast-pack, the stub, the bootstrap and a sample payload,
and the same programs built for 32-bit and 64-bit Windows, with which
kelvast-pack makes Windows installers on Linux.")
include(CPack)
