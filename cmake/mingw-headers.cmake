# Header-only libraries of the build machine for the mingw build. Their Debian
# packages install them under /usr/include, which a cross build must not
# search as a whole (glibc's headers are there too), so each one gets a
# folder of its own here, linked to the real one.
# Target: tdb_hostheaders (INTERFACE: <stb/...>, <nlohmann/...>, <CLI/...>).
include_guard(GLOBAL)
set(_tdb_hostheaders ${CMAKE_BINARY_DIR}/hostheaders)
file(MAKE_DIRECTORY ${_tdb_hostheaders})
foreach(_library IN ITEMS stb nlohmann CLI)
  if(EXISTS /usr/include/${_library} AND NOT EXISTS ${_tdb_hostheaders}/${_library})
    file(CREATE_LINK /usr/include/${_library} ${_tdb_hostheaders}/${_library} SYMBOLIC)
  endif()
endforeach()
add_library(tdb_hostheaders INTERFACE)
target_include_directories(tdb_hostheaders SYSTEM INTERFACE ${_tdb_hostheaders} ${_tdb_hostheaders}/stb)
