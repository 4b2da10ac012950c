# Run by CPack after the install into its staging folder: the files only the Debian package carries.
set(overrides "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_TOVEK_LINTIAN_OVERRIDES}" "${overrides}/tovek")

# CPack's strip leaves the compilers' .comment section (their name and version) in every program and library;
# Debian's own packaging drops it, as lintian asks.
if(CPACK_TOVEK_OBJCOPY)
  set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
  file(GLOB_RECURSE binaries LIST_DIRECTORIES false "${staged}/bin/*" "${staged}/libexec/*" "${staged}/lib/*.so")
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND "${CPACK_TOVEK_OBJCOPY}" --remove-section=.comment "${binary}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
