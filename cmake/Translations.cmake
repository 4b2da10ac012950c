# The program's own interface texts in other languages (po/README). xgettext gathers the marked texts of
# the sources into the template <build>/po/tovek.pot; each catalogue of po/LINGUAS is compiled into
# <build>/share/locale/<lang>/LC_MESSAGES/tovek.mo, where the program in <build>/bin finds it as an installed
# one finds it under <prefix>/share/locale, and installed there.
find_program(TOVEK_XGETTEXT xgettext REQUIRED)
find_program(TOVEK_MSGFMT msgfmt REQUIRED)

file(GLOB_RECURSE translated_sources CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
     "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.h")
list(FILTER translated_sources EXCLUDE REGEX "(^|/)windows/")
list(SORT translated_sources)
set(po_build "${PROJECT_BINARY_DIR}/po")
file(MAKE_DIRECTORY "${po_build}")
string(REPLACE ";" "\n" translated_list "${translated_sources}")
file(WRITE "${po_build}/sources.txt.new" "${translated_list}\n")
file(COPY_FILE "${po_build}/sources.txt.new" "${po_build}/sources.txt" ONLY_IF_DIFFERENT)
set(pot "${po_build}/tovek.pot")
# The template keeps its header: it declares the texts' charset (UTF-8), without which xgettext drops every
# character outside ASCII ("Activity…" would become "Activity" and never match at run time).
list(TRANSFORM translated_sources PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE translated_paths)
add_custom_command(
  OUTPUT "${pot}"
  COMMAND "${TOVEK_XGETTEXT}" --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --add-comments=TRANSLATORS:
          --package-name=tovek "--package-version=${PROJECT_VERSION}" --sort-by-file
          "--directory=${PROJECT_SOURCE_DIR}" "--files-from=${po_build}/sources.txt" "--output=${pot}"
  DEPENDS ${translated_paths} "${po_build}/sources.txt"
  COMMENT "Gathering the texts to translate"
  VERBATIM)

file(STRINGS "${PROJECT_SOURCE_DIR}/po/LINGUAS" linguas_lines REGEX "^[^#]")
string(REPLACE " " ";" TOVEK_LINGUAS "${linguas_lines}")
set(catalogues "")
foreach(lang IN LISTS TOVEK_LINGUAS)
  set(mo "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/locale/${lang}/LC_MESSAGES/tovek.mo")
  add_custom_command(
    OUTPUT "${mo}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/locale/${lang}/LC_MESSAGES"
    COMMAND "${TOVEK_MSGFMT}" --check "--output-file=${mo}" "${PROJECT_SOURCE_DIR}/po/${lang}.po"
    DEPENDS "${PROJECT_SOURCE_DIR}/po/${lang}.po"
    COMMENT "Compiling the ${lang} catalogue"
    VERBATIM)
  list(APPEND catalogues "${mo}")
  install(FILES "${mo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/locale/${lang}/LC_MESSAGES")
endforeach()
add_custom_target(tovek_translations ALL DEPENDS "${pot}" ${catalogues})
tovek_unit_tests_need(tovek_translations)

# Every text the sources mark has its translation in every catalogue (msgcmp fails on a text that is
# missing, untranslated or fuzzy).
if(TOVEK_BUILD_TESTS)
  find_program(TOVEK_MSGCMP msgcmp REQUIRED)
  add_test(NAME po_catalogues_test
           COMMAND sh -c "for lang in \"$@\"; do \"${TOVEK_MSGCMP}\" \"${PROJECT_SOURCE_DIR}/po/$lang.po\" \"${pot}\" || exit 1; done" sh ${TOVEK_LINGUAS})
  set_tests_properties(po_catalogues_test PROPERTIES LABELS unit)
endif()
