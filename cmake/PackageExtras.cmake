# Run by CPack after the install into its staging folder: the files only the Debian package carries.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_TOVEK_LINTIAN_OVERRIDES}" "${overrides}/tovek")
