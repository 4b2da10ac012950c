# What `cmake --install`, `make install` and the package put where, under GNUInstallDirs folders of the prefix:
#
#   bin/tovek                                      the program (and bin/tovek-devserver with the dev profile)
#   libexec/tovek/                                 the program's private helper programs
#   lib[/<arch>]/tovek/                            its private shared libraries (a web process extension)
#   share/applications/<app id>.desktop            the desktop entry, handler of tovek: links
#   share/icons/hicolor/{scalable,NxN}/apps/       the icon as SVG and PNG
#   share/metainfo/<app id>.metainfo.xml           AppStream metainfo
#   share/man/man1/tovek.1.gz                      the manual page (and tovek-devserver.1.gz)
#   share/doc/tovek/                               copyright and changelog
#   share/tovek-devserver/                         the devserver's key material (dev profile only)
#
# A private helper is registered from its area's CMakeLists.txt with tovek_install_helper(<target>), a private
# shared library with tovek_install_private_library(<target> [SUBDIR name]) (cmake/Helpers.cmake). The program
# finds them beside itself in a build tree (bin/) and, installed, in build_config::kInstalledHelperDir or
# kInstalledLibraryDir, relative to the folder of its own executable.

# The date of this version's release, for the metainfo; change it with the version in CMakeLists.txt.
set(TOVEK_RELEASE_DATE "2026-12-31")

install(TARGETS tovek RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TOVEK_PROFILE STREQUAL "dev")
  # The demo environment is a development tool; a release installs without it.
  install(TARGETS tovek-devserver RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  # Its key material, the dev build's own, so that the installed devserver serves on another machine
  # (tools/devserver/places.h). Demo keys, readable by everyone who runs the demo; the CA's own key stays
  # in the build tree.
  install(FILES "${TOVEK_DEV_MATERIAL_DIR}/request-signer.key" "${TOVEK_DEV_MATERIAL_DIR}/server.pem"
                "${TOVEK_DEV_MATERIAL_DIR}/server.key"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/tovek-devserver"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

get_property(tovek_helpers GLOBAL PROPERTY TOVEK_INSTALLED_HELPERS)
foreach(helper IN LISTS tovek_helpers)
  install(TARGETS ${helper} RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/tovek")
endforeach()
get_property(tovek_private_libraries GLOBAL PROPERTY TOVEK_INSTALLED_LIBRARIES)
foreach(entry IN LISTS tovek_private_libraries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 library)
  list(GET entry 1 subdir)
  install(TARGETS ${library} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/tovek/${subdir}")
endforeach()

# The desktop entry and the PNG icons come from the same code and logo as the program's per-user entry.
set(desktop_out "${PROJECT_BINARY_DIR}/desktop")
file(MAKE_DIRECTORY "${desktop_out}")
set(entry_file "${desktop_out}/${TOVEK_APP_ID}.desktop")
add_custom_command(
  OUTPUT "${entry_file}"
  COMMAND tovek_desktop_files entry "${entry_file}" tovek
  DEPENDS tovek_desktop_files
  COMMENT "Writing the desktop entry"
  VERBATIM)
set(desktop_outputs "${entry_file}")
set(icon_svg "${PROJECT_SOURCE_DIR}/src/shell/assets/logo.svg")
set(icon_sizes 16 24 32 48 64 128 256 512)
foreach(size IN LISTS icon_sizes)
  set(png "${desktop_out}/icon-${size}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND tovek_desktop_files png ${size} "${png}"
    DEPENDS tovek_desktop_files "${icon_svg}"
    VERBATIM)
  list(APPEND desktop_outputs "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${TOVEK_APP_ID}.png")
endforeach()

configure_file("${PROJECT_SOURCE_DIR}/data/metainfo.xml.in" "${desktop_out}/${TOVEK_APP_ID}.metainfo.xml" @ONLY)
set(manual_pages tovek.1)
if(TOVEK_PROFILE STREQUAL "dev")
  list(APPEND manual_pages tovek-devserver.1)
endif()
set(compressed "${PROJECT_SOURCE_DIR}/data/changelog")
foreach(page IN LISTS manual_pages)
  configure_file("${PROJECT_SOURCE_DIR}/data/${page}.in" "${desktop_out}/${page}" @ONLY)
  list(APPEND compressed "${desktop_out}/${page}")
  install(FILES "${desktop_out}/${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endforeach()
# Manual pages and changelogs are installed compressed, as Debian's policy asks; -n keeps the output the
# same from build to build.
foreach(plain IN LISTS compressed)
  get_filename_component(name "${plain}" NAME)
  add_custom_command(
    OUTPUT "${desktop_out}/${name}.gz"
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh "${plain}" "${desktop_out}/${name}.gz"
    DEPENDS "${plain}"
    VERBATIM)
  list(APPEND desktop_outputs "${desktop_out}/${name}.gz")
endforeach()
add_custom_target(tovek_desktop_data ALL DEPENDS ${desktop_outputs})
# The installed-layout test, a unit test, installs all of it.
tovek_unit_tests_need(tovek tovek_desktop_data ${tovek_helpers})
foreach(entry IN LISTS tovek_private_libraries)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 library)
  tovek_unit_tests_need(${library})
endforeach()
if(TOVEK_PROFILE STREQUAL "dev")
  tovek_unit_tests_need(tovek-devserver)
endif()

install(FILES "${entry_file}" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${TOVEK_APP_ID}.svg")
install(FILES "${desktop_out}/${TOVEK_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${PROJECT_SOURCE_DIR}/data/copyright" "${desktop_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
