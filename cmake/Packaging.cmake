# CPack: the Debian package of the native build (cpack -G DEB) and the archive of the Windows
# build (cpack -G ZIP), both made from the install rules in packaging/.
set(WENDREL_MAINTAINER "The wendrel developers <wendrel@example.org>")
set(CPACK_PACKAGE_NAME wendrel)
set(CPACK_PACKAGE_VENDOR "The wendrel developers")
set(CPACK_PACKAGE_CONTACT "${WENDREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "push notification helper for closed Corvane browser profiles")
# The extended description, in lines of at most 80 characters as Debian's tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "wendrel runs beside a Corvane browser profile while the browser is closed."
  "It keeps a WebSocket open to the browser's push service and starts the"
  "browser on the profile when a push notification arrives for it."
  "."
  "The systemd user unit template wendrel@.service serves one profile per"
  "instance. The package also holds Brackwell, the product's installation"
  "layout library.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # wendrel_<version>_<architecture>.deb
  # CPack asks dpkg for the architecture, which is the build machine's; a cross build names its own.
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps must know that the private library is the package's own.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/brackwell/single")
  # libproxy is loaded at the first connection rather than linked (src/platform/posix/
  # desktop_proxy.cpp), so dpkg-shlibdeps cannot see it; 0.4.16 brought the call that frees its
  # answer. Its plugins read GNOME's and KDE's settings and run PAC scripts: without them the
  # helper still takes the proxy variables.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libproxy1v5 (>= 0.4.16)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libproxy1-plugin-gsettings, libproxy1-plugin-kconfig, libproxy1-plugin-webkit")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Makes the tmpfiles.d folder at once on installing, as debhelper's snippet would.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/postinst")
endif()

include(CPack)
