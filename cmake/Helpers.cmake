# Shared target helpers for every area.

# Strict warnings on our own code only; errors only when asked (TOVEK_WERROR: the Makefile and CI), so that
# a warning a newer compiler invents cannot break someone else's build.
function(tovek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TOVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports a false -Wrestrict inside libstdc++'s char_traits.h for std::string appends and
    # inserts (GCC bug 105329); the overlap it sees cannot happen. It also takes the moved-from storage of an
    # empty std::optional<std::string> for an uninitialised read once inlining is deep enough (GCC bug
    # 80635): that warning stays, but it does not stop the build.
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-error=maybe-uninitialized)
  endif()
  if(TOVEK_SANITIZE)
    # GCC 12 reports false maybe-uninitialized warnings inside libstdc++ (std::regex, std::function) once the
    # sanitizers change inlining, and false mismatched-new-delete ones on Boost.Asio's coroutine frames
    # (allocated with aligned_alloc, released through the frame's own operator delete).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
endfunction()

# A static library of one area: tovek_library(NAME tovek_core SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(tovek_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  tovek_warnings(${A_NAME})
endfunction()

# A GoogleTest program registered with ctest.
#   tovek_add_test(NAME core_json_test SOURCES ... LIBS ... [SESSION none|bus|desktop|keyring]
#                  [LABELS ...] [TIMEOUT seconds] [NO_GTEST_MAIN] [SEPARATE suite...])
# SESSION wraps the run in scripts/with-session: a private HOME and XDG folders always; "bus" adds a
# session bus, "keyring" a bus with an unlocked Secret Service, "desktop" a bus, a keyring and Xvfb.
# SEPARATE names GoogleTest suites that may find they cannot run here (GTEST_SKIP): each becomes a ctest
# entry of its own, NAME_suite, which ctest reports as skipped, with the reason in its output, when the
# suite skipped; the NAME entry runs the rest.
function(tovek_add_test)
  cmake_parse_arguments(A "NO_GTEST_MAIN" "NAME;SESSION;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;SEPARATE" ${ARGN})
  if(NOT A_SESSION)
    set(A_SESSION none)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${A_NAME} PRIVATE TOVEK_TEST_MATERIAL_DIR="${TOVEK_TEST_MATERIAL_DIR}")
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  tovek_warnings(${A_NAME})
  if(WIN32)
    # The cross build's tests run under Wine (the toolchain's emulator); the Linux sessions do not apply.
    set(command ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${A_NAME}>)
  else()
    set(command "${PROJECT_SOURCE_DIR}/scripts/with-session" ${A_SESSION} $<TARGET_FILE:${A_NAME}>)
  endif()
  set(entries ${A_NAME})
  if(A_SEPARATE)
    list(TRANSFORM A_SEPARATE APPEND ".*" OUTPUT_VARIABLE patterns)
    list(JOIN patterns ":" filter)
    add_test(NAME ${A_NAME} COMMAND ${command} "--gtest_filter=-${filter}")
    foreach(suite IN LISTS A_SEPARATE)
      add_test(NAME ${A_NAME}_${suite} COMMAND ${command} "--gtest_filter=${suite}.*")
      set_tests_properties(${A_NAME}_${suite} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
      list(APPEND entries ${A_NAME}_${suite})
    endforeach()
  else()
    add_test(NAME ${A_NAME} COMMAND ${command})
  endif()
  tovek_session_timeout(session_timeout ${A_TIMEOUT})
  set(labels ${A_LABELS})
  if(A_SESSION STREQUAL "none")
    list(APPEND labels unit)
  endif()
  if("unit" IN_LIST labels)
    tovek_unit_tests_need(${A_NAME})
  endif()
  set_tests_properties(${entries} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    LABELS "${labels}"
    ENVIRONMENT "TOVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TOVEK_BUILD_DIR=${PROJECT_BINARY_DIR};${A_ENVIRONMENT};TOVEK_SESSION_TIMEOUT=${session_timeout}")
endfunction()

# A test that only means something with the dev profile's settings (the demo environment with its CA and
# signer, the default application origin on loopback) is skipped with its reason in other builds, not failed:
#   tovek_dev_profile_only(TEST e2e_road_test REASON "the demo environment exists only in the dev profile")
# The test must run through scripts/with-session, which reports the skip.
function(tovek_dev_profile_only)
  cmake_parse_arguments(A "" "TEST;REASON" "" ${ARGN})
  if(TOVEK_PROFILE STREQUAL "dev")
    return()
  endif()
  set_property(TEST ${A_TEST} APPEND PROPERTY ENVIRONMENT "TOVEK_SKIP_REASON=${A_REASON}")
  set_property(TEST ${A_TEST} PROPERTY SKIP_RETURN_CODE 77)
endfunction()

# Targets that `ctest -L unit` needs built: the `unit_tests` target builds them and nothing else, for the
# builds that run only the unit tests (the sanitizer build, CI's release build).
function(tovek_unit_tests_need)
  set_property(GLOBAL APPEND PROPERTY TOVEK_UNIT_TEST_TARGETS ${ARGN})
endfunction()

# The session's own limit for a test run through scripts/with-session: a little under ctest's, so that
# a hung test ends with everything it started instead of leaving ctest waiting on its pipes.
function(tovek_session_timeout out ctest_timeout)
  math(EXPR t "${ctest_timeout} - 10")
  if(t LESS 5)
    set(t 5)
  endif()
  set(${out} ${t} PARENT_SCOPE)
endfunction()

# A Google Benchmark program (run by `make bench`, never by ctest).
function(tovek_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/bench")
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  tovek_warnings(${A_NAME})
  set_property(GLOBAL APPEND PROPERTY TOVEK_BENCHES ${A_NAME})
endfunction()

# Installs a private helper program of the program into libexec/tovek/ (cmake/Install.cmake):
#   tovek_install_helper(tovek-exec-helper)
function(tovek_install_helper target)
  set_property(GLOBAL APPEND PROPERTY TOVEK_INSTALLED_HELPERS ${target})
endfunction()

# Installs a private shared library (a web process extension, say) into lib/tovek/[SUBDIR]/:
#   tovek_install_private_library(tovek_web_extension SUBDIR web-extensions)
function(tovek_install_private_library target)
  cmake_parse_arguments(A "" "SUBDIR" "" ${ARGN})
  if(NOT A_SUBDIR)
    set(A_SUBDIR ".")
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVEK_INSTALLED_LIBRARIES "${target}|${A_SUBDIR}")
endfunction()

# A libFuzzer target (clang only, TOVEK_BUILD_FUZZ=ON), run by `make fuzz` with its seed corpus
# (corpus/<name>/ beside it) and its dictionary (<name>.dict beside it), when they exist.
#   tovek_add_fuzz(NAME x SOURCES ... LIBS ...)
function(tovek_add_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/fuzz")
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  tovek_warnings(${A_NAME})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${A_NAME}")
  set(dict "${CMAKE_CURRENT_SOURCE_DIR}/${A_NAME}.dict")
  if(NOT EXISTS "${dict}")
    set(dict "-")
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVEK_FUZZERS "${A_NAME}\t$<TARGET_FILE:${A_NAME}>\t${corpus}\t${dict}")
endfunction()

# Embeds files into a library as std::string_view accessors.
#   tovek_embed(TARGET lib HEADER name.h NAMESPACE a::b ENTRIES symbol=path symbol=path ...)
# The header declares `std::string_view symbol();` for each entry, inside NAMESPACE.
function(tovek_embed)
  cmake_parse_arguments(A "" "TARGET;HEADER;NAMESPACE" "ENTRIES" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  # Ninja makes an output's folder by itself; the other generators do not.
  file(MAKE_DIRECTORY "${out_dir}")
  get_filename_component(base "${A_HEADER}" NAME_WE)
  set(out_cpp "${out_dir}/${base}.cpp")
  set(out_h "${out_dir}/${A_HEADER}")
  set(inputs)
  set(args)
  foreach(entry IN LISTS A_ENTRIES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 1 path)
    list(APPEND inputs "${path}")
    list(APPEND args "${entry}")
  endforeach()
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND tovek_embed_tool "${out_h}" "${out_cpp}" "${A_NAMESPACE}" ${args}
    DEPENDS tovek_embed_tool ${inputs}
    COMMENT "Embedding ${A_HEADER}"
    VERBATIM)
  target_sources(${A_TARGET} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${A_TARGET} PUBLIC "${out_dir}")
endfunction()

# A test whose pages must come from the build's default application origin (one fixed loopback port) runs
# on a loopback of its own where it can (scripts/with-session), so that `make run` beside it is no concern,
# and is reported as skipped, with its reason, where it cannot and the port is taken.
#   tovek_serves_default_origin(TEST e2e_road_test)
function(tovek_serves_default_origin)
  cmake_parse_arguments(A "" "TEST" "" ${ARGN})
  if(TOVEK_DEFAULT_APP_URL MATCHES "^[a-z]+://[^/]*:([0-9]+)")
    set(port ${CMAKE_MATCH_1})
  elseif(TOVEK_DEFAULT_APP_URL MATCHES "^https:")
    set(port 443)
  else()
    set(port 80)
  endif()
  set_property(TEST ${A_TEST} APPEND PROPERTY ENVIRONMENT "TOVEK_SESSION_OWN_PORT=${port}")
  # Where no namespace can be made, the tests of the build's origin still take turns on the machine's port.
  set_property(TEST ${A_TEST} PROPERTY RESOURCE_LOCK tovek_default_origin)
  set_property(TEST ${A_TEST} PROPERTY SKIP_RETURN_CODE 77)
endfunction()
