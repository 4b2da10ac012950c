# The Debian package of what cmake/Install.cmake installs: `make package` (cpack -G DEB in the build tree)
# gives tovek_<version>_amd64.deb. Its library dependencies come from dpkg-shlibdeps; a release build of it
# needs only the release settings (TOVEK_PROFILE=release, TOVEK_REQUEST_SIGNER_KEYS).

set(TOVEK_PACKAGE_MAINTAINER "Tovek <desktop@tovek.com>" CACHE STRING "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
# What only the package carries (its lintian overrides) is added to what `cmake --install` put in the
# staging folder.
set(CPACK_TOVEK_LINTIAN_OVERRIDES "${PROJECT_SOURCE_DIR}/data/lintian-overrides")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageExtras.cmake")
set(CPACK_TOVEK_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PACKAGE_NAME tovek)
set(CPACK_PACKAGE_VENDOR "Tovek")
set(CPACK_PACKAGE_CONTACT "${TOVEK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of the Tovek web application, with its device agent")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME_NOTE "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVEK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tovek.com/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program loads at run time, which dpkg-shlibdeps cannot see: the web view trusts the system's
# certificate store (without it every https page is refused), and the window's icon is drawn from SVG by
# gdk-pixbuf's loader. The TLS backend (glib-networking) comes with libsoup. The package test compares this
# with what the running program loads.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, librsvg2-common")
# The device key goes to the Secret Service when the session has one, else to a protected file; links
# open in the desktop's browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, xdg-utils")
# CPack puts the summary first and indents these lines; an empty line becomes the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tovek shows the Tovek web application in a window of its own, with desktop
notifications, an icon in the notification area and sign-in through the
system browser.

Once the computer is paired from the application, the paired Tovek account
can run shell commands and read and write text files on it, as the user who
runs the program and with that user's rights. Every request is signed by the
Tovek gateway and checked before it runs; credential, key and browser profile
folders stay out of reach, and pausing or forgetting the computer stops it.")
if(TOVEK_PROFILE STREQUAL "dev")
  # A package of the dev build (demo settings, the devserver) sorts below the release of the same version.
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}~dev")
else()
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

include(CPack)
