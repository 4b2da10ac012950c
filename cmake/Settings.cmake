# Build settings. Their names are an interface for outside tooling: keep them.

set(TOVEK_PROFILE "dev" CACHE STRING "Build profile: dev or release")
set_property(CACHE TOVEK_PROFILE PROPERTY STRINGS dev release)
if(NOT TOVEK_PROFILE MATCHES "^(dev|release)$")
  message(FATAL_ERROR "TOVEK_PROFILE must be dev or release, not '${TOVEK_PROFILE}'")
endif()

set(TOVEK_DEV_MATERIAL_DIR "${PROJECT_BINARY_DIR}/dev-material")

if(TOVEK_PROFILE STREQUAL "dev")
  set(default_app_url "http://127.0.0.1:47801/")
  set(default_app_id "com.tovek.desktop.dev")
else()
  set(default_app_url "https://app.tovek.com/")
  set(default_app_id "com.tovek.desktop")
endif()

set(TOVEK_DEFAULT_APP_URL "${default_app_url}" CACHE STRING "Build-time application URL")
set(TOVEK_APP_ID "${default_app_id}" CACHE STRING "Reverse-domain application identifier")
set(TOVEK_WEB_HOSTS "tovek.com;www.tovek.com" CACHE STRING "The product's two web hosts, ';'-separated")
set(TOVEK_REQUEST_SIGNER_KEYS "" CACHE STRING
    "Gateway request-signing Ed25519 public key(s), base64url without padding, ';'-separated (dev: generated)")
set(TOVEK_EXTRA_ROOT_CERTS "" CACHE STRING
    "Extra PEM trust anchor files embedded beside the Mozilla set, ';'-separated (dev: the generated CA)")
set(TOVEK_KEY_FILE_ENTROPY "" CACHE STRING "Key-file protection entropy text (default: derived from TOVEK_APP_ID)")

if(TOVEK_PROFILE STREQUAL "release")
  if(TOVEK_REQUEST_SIGNER_KEYS STREQUAL "")
    message(FATAL_ERROR "A release build needs TOVEK_REQUEST_SIGNER_KEYS: the gateway's request-signing public key "
                        "(43 characters of base64url). Pass -DTOVEK_REQUEST_SIGNER_KEYS=<key>.")
  endif()
  if(NOT TOVEK_EXTRA_ROOT_CERTS STREQUAL "")
    message(FATAL_ERROR "A release build must not carry TOVEK_EXTRA_ROOT_CERTS: production links trust the "
                        "Mozilla root set only. Clear the setting.")
  endif()
endif()

# The dev profile makes its own request-signing key pair and a local CA with a loopback server certificate.
# They live in the build tree only.
if(TOVEK_PROFILE STREQUAL "dev")
  find_program(OPENSSL_TOOL openssl REQUIRED)
  set(dm "${TOVEK_DEV_MATERIAL_DIR}")
  file(MAKE_DIRECTORY "${dm}")
  if(NOT EXISTS "${dm}/request-signer.key" OR NOT EXISTS "${dm}/server.pem")
    message(STATUS "Generating dev request-signing key and local CA in ${dm}")
    execute_process(
      COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-dev-material" "${dm}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Could not generate the dev key material in ${dm}")
    endif()
  endif()
  file(READ "${dm}/request-signer.pub.b64u" dev_signer_public)
  string(STRIP "${dev_signer_public}" dev_signer_public)
  if(TOVEK_REQUEST_SIGNER_KEYS STREQUAL "")
    set(TOVEK_REQUEST_SIGNER_KEYS "${dev_signer_public}")
  endif()
  if(TOVEK_EXTRA_ROOT_CERTS STREQUAL "")
    set(TOVEK_EXTRA_ROOT_CERTS "${dm}/ca.pem")
  endif()
endif()

# The tests' and benchmarks' own CA, loopback server certificate and request-signing key pair, made whatever
# the profile: they hand them to the code through its seams (the link's trust anchors, the device state's
# signer keys), so a release build's tests never depend on the dev material or on what the build embeds.
set(TOVEK_TEST_MATERIAL_DIR "${PROJECT_BINARY_DIR}/test-material")
if((TOVEK_BUILD_TESTS OR TOVEK_BUILD_BENCH) AND (NOT EXISTS "${TOVEK_TEST_MATERIAL_DIR}/request-signer.key"
                                                  OR NOT EXISTS "${TOVEK_TEST_MATERIAL_DIR}/server.pem"))
  find_program(OPENSSL_TOOL openssl REQUIRED)
  execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-dev-material" "${TOVEK_TEST_MATERIAL_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not generate the test key material in ${TOVEK_TEST_MATERIAL_DIR}")
  endif()
endif()

if(TOVEK_KEY_FILE_ENTROPY STREQUAL "")
  set(TOVEK_KEY_FILE_ENTROPY "${TOVEK_APP_ID}.device-key")
endif()

list(LENGTH TOVEK_WEB_HOSTS web_host_count)
if(NOT web_host_count EQUAL 2)
  message(FATAL_ERROR "TOVEK_WEB_HOSTS must name exactly two hosts, ';'-separated")
endif()
list(GET TOVEK_WEB_HOSTS 0 TOVEK_WEB_HOST_0)
list(GET TOVEK_WEB_HOSTS 1 TOVEK_WEB_HOST_1)

# A key the program cannot decode would be dropped when it starts, leaving a build that refuses every request:
# each must be 32 bytes in unpadded base64url, 43 characters whose last one carries no spare bits.
foreach(k IN LISTS TOVEK_REQUEST_SIGNER_KEYS)
  string(LENGTH "${k}" length)
  if(NOT length EQUAL 43 OR NOT k MATCHES "^[A-Za-z0-9_-]*[AEIMQUYcgkosw048]$")
    message(FATAL_ERROR "TOVEK_REQUEST_SIGNER_KEYS: '${k}' is not an Ed25519 public key in base64url (43 characters, "
                        "no padding); the keys are ';'-separated.")
  endif()
endforeach()
# C++ string literal list of the signer keys.
set(TOVEK_REQUEST_SIGNER_KEYS_CXX "")
foreach(k IN LISTS TOVEK_REQUEST_SIGNER_KEYS)
  string(APPEND TOVEK_REQUEST_SIGNER_KEYS_CXX "\"${k}\", ")
endforeach()

if(TOVEK_PROFILE STREQUAL "dev")
  set(TOVEK_PROFILE_IS_DEV "true")
else()
  set(TOVEK_PROFILE_IS_DEV "false")
endif()

# Install folders relative to the program's own, so an installed program finds its files under any prefix
# (cmake --install --prefix, DESTDIR, the package's /usr).
include(GNUInstallDirs)
file(RELATIVE_PATH TOVEK_DATA_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_DATADIR}")
file(RELATIVE_PATH TOVEK_HELPERS_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBEXECDIR}/tovek")
file(RELATIVE_PATH TOVEK_LIBRARIES_FROM_BIN "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/tovek")

# The generated header and the embedded trust anchors form one small library.
set(gen_dir "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_config.h.in" "${gen_dir}/build_config/build_config.h" @ONLY)

if(CMAKE_CROSSCOMPILING)
  # The tool runs during the build, so it is built for the build machine.
  set(host_embed "${PROJECT_BINARY_DIR}/host/tovek_embed_tool")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/host")
  execute_process(COMMAND c++ -std=c++2b -O1 -o "${host_embed}" "${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not build the embed tool with the host compiler")
  endif()
  add_executable(tovek_embed_tool IMPORTED)
  set_target_properties(tovek_embed_tool PROPERTIES IMPORTED_LOCATION "${host_embed}")
else()
  add_executable(tovek_embed_tool "${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp")
  tovek_warnings(tovek_embed_tool)
endif()

file(GLOB mozilla_roots "/usr/share/ca-certificates/mozilla/*.crt")
if(NOT mozilla_roots)
  message(FATAL_ERROR "No Mozilla root certificates in /usr/share/ca-certificates/mozilla (install ca-certificates)")
endif()
list(SORT mozilla_roots)
set(trust_inputs ${mozilla_roots})
foreach(extra IN LISTS TOVEK_EXTRA_ROOT_CERTS)
  if(NOT EXISTS "${extra}")
    message(FATAL_ERROR "TOVEK_EXTRA_ROOT_CERTS names a file that does not exist: ${extra}")
  endif()
  list(APPEND trust_inputs "${extra}")
endforeach()
add_custom_command(
  OUTPUT "${gen_dir}/trust_anchors.pem"
  COMMAND "${CMAKE_COMMAND}" -D "OUT=${gen_dir}/trust_anchors.pem" -D "INPUTS=${trust_inputs}"
          -P "${PROJECT_SOURCE_DIR}/cmake/Concat.cmake"
  DEPENDS ${trust_inputs} "${PROJECT_SOURCE_DIR}/cmake/Concat.cmake"
  VERBATIM)
add_library(tovek_build_config STATIC "${PROJECT_SOURCE_DIR}/cmake/build_config.cpp")
target_include_directories(tovek_build_config PUBLIC "${gen_dir}")
tovek_embed(TARGET tovek_build_config HEADER trust_anchors_data.h NAMESPACE tovek::build_config
            ENTRIES "embedded_trust_anchors_pem=${gen_dir}/trust_anchors.pem")
tovek_warnings(tovek_build_config)

message(STATUS "Tovek profile ${TOVEK_PROFILE}: app URL ${TOVEK_DEFAULT_APP_URL}, app id ${TOVEK_APP_ID}")
