# Libraries of the Windows cross build that Debian does not package for mingw-w64: Boost headers from the
# host (through a folder holding only the `boost` link, so the host's other headers stay out of sight),
# Boost.JSON compiled from its headers, OpenSSL and libidn2 from the caches of scripts/build-mingw-*, and
# GoogleTest built from Debian's sources with the cross compiler.
set(TOVEK_MINGW_OPENSSL "" CACHE PATH "Prefix of OpenSSL built for mingw-w64 (scripts/build-mingw-openssl)")
set(TOVEK_MINGW_LIBIDN2 "" CACHE PATH "Prefix of libidn2 built for mingw-w64 (scripts/build-mingw-libidn2)")
foreach(var IN ITEMS TOVEK_MINGW_OPENSSL TOVEK_MINGW_LIBIDN2)
  if(NOT ${var} OR NOT EXISTS "${${var}}/.complete")
    message(FATAL_ERROR "${var} must name a finished build prefix; `make windows` passes it")
  endif()
endforeach()

set(ENV{PKG_CONFIG_LIBDIR} "${TOVEK_MINGW_LIBIDN2}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(boost_dir "${PROJECT_BINARY_DIR}/boost-include")
file(MAKE_DIRECTORY "${boost_dir}")
if(NOT EXISTS "${boost_dir}/boost")
  file(CREATE_LINK /usr/include/boost "${boost_dir}/boost" SYMBOLIC)
endif()
add_library(tovek_boost_headers INTERFACE)
target_include_directories(tovek_boost_headers SYSTEM INTERFACE "${boost_dir}")
target_compile_definitions(tovek_boost_headers INTERFACE BOOST_ALL_NO_LIB)
add_library(Boost::headers ALIAS tovek_boost_headers)

file(WRITE "${PROJECT_BINARY_DIR}/boost-json/boost_json.cpp" "#include <boost/json/src.hpp>\n")
add_library(tovek_boost_json STATIC "${PROJECT_BINARY_DIR}/boost-json/boost_json.cpp")
target_link_libraries(tovek_boost_json PUBLIC tovek_boost_headers)
add_library(Boost::json ALIAS tovek_boost_json)

if(TOVEK_BUILD_TESTS)
  set(gtest_src /usr/src/googletest)
  if(NOT EXISTS "${gtest_src}/googletest/src/gtest-all.cc")
    message(FATAL_ERROR "GoogleTest sources missing in ${gtest_src} (install libgtest-dev and libgmock-dev)")
  endif()
  add_library(tovek_gtest STATIC "${gtest_src}/googletest/src/gtest-all.cc")
  target_include_directories(tovek_gtest SYSTEM PUBLIC "${gtest_src}/googletest/include"
                             PRIVATE "${gtest_src}/googletest")
  target_link_libraries(tovek_gtest PUBLIC Threads::Threads)
  add_library(tovek_gmock STATIC "${gtest_src}/googlemock/src/gmock-all.cc")
  target_include_directories(tovek_gmock SYSTEM PUBLIC "${gtest_src}/googlemock/include"
                             PRIVATE "${gtest_src}/googlemock")
  target_link_libraries(tovek_gmock PUBLIC tovek_gtest)
  add_library(tovek_gtest_main STATIC "${gtest_src}/googletest/src/gtest_main.cc")
  target_link_libraries(tovek_gtest_main PUBLIC tovek_gtest)
  add_library(GTest::gtest ALIAS tovek_gtest)
  add_library(GTest::gmock ALIAS tovek_gmock)
  add_library(GTest::gtest_main ALIAS tovek_gtest_main)
endif()
