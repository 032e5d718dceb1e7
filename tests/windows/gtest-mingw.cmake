# GoogleTest for the mingw build. No mingw build of it is packaged, so it is
# built here from the sources that libgtest-dev installs; its own CMake files
# provide the same GTest::gtest / GTest::gtest_main / GTest::gmock targets as
# find_package(GTest) does on Linux, as static libraries.
set(TDB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the mingw build")
if(NOT EXISTS ${TDB_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${TDB_GTEST_SOURCE_DIR}: run scripts/install-deps (libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF)
add_subdirectory(${TDB_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Wine sees the Linux file system as drive Z:, so paths handed to the test
# programs through the environment get that drive in front.
function(tdb_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# Test programs run under wine, the cross-compiling emulator of the toolchain
# file. Discovery waits until CTest starts, so building needs no wine at all.
# The environment goes in through the emulator's command line (wine-run
# --env), because gtest_discover_tests cannot carry an ENVIRONMENT property of
# more than one variable, and discovery then sees the same environment.
function(tdb_add_wine_gtest target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES;ENVIRONMENT" ${ARGN})
  tdb_wine_path(_binary ${CMAKE_BINARY_DIR})
  set(_variables "TDB_BINARY_DIR=${_binary}")
  set(_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  foreach(_variable IN LISTS _variables ARG_ENVIRONMENT)
    list(APPEND _emulator --env "${_variable}")
  endforeach()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${_emulator}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES
    PROPERTIES ${ARG_PROPERTIES})
endfunction()

# The suites that build for Windows and run under wine: those that do not
# stand on the Linux-only stand-ins.
set(TDB_WINDOWS_SUITES windows storage filter kernel)
# The fixture writers of tests/support that build for Windows.
set(TDB_WINDOWS_SUPPORT cache cfb pictures)
