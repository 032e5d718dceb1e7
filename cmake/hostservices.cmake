# The kernel's services by ordinal, for the Windows build. Both .def files come
# from the one table in host/services.h (HOST_SERVICE_TABLE), so the kernel's
# export table and the filter's imports cannot drift apart:
#   hostkernel.def          hostkernel.dll exports each service at its ordinal,
#                           under its stdcall-decorated name (hostAlloc@16);
#   hostkernel-ordinals.def the same ordinals marked NONAME, from which dlltool
#                           makes the import library that tdbfilter.dll links,
#                           so the filter's import table holds ordinals only.
# Target: tdb_hostkernel_ordinals (INTERFACE, links that import library).
set(_tdb_services_header ${CMAKE_SOURCE_DIR}/host/services.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tdb_services_header})

# Only the rows themselves are taken: the lines around them end in a
# backslash, which a CMake list would read as an escape.
file(READ ${_tdb_services_header} _tdb_services_text)
string(REGEX MATCHALL "X\\([A-Za-z0-9_]+, *[0-9]+, *[0-9]+\\)" _tdb_service_rows "${_tdb_services_text}")
set(_tdb_export_def "LIBRARY hostkernel.dll\nEXPORTS\n")
set(_tdb_import_def "LIBRARY hostkernel.dll\nEXPORTS\n")
set(TDB_HOST_SERVICES "")
foreach(_row IN LISTS _tdb_service_rows)
  string(REGEX MATCH "X\\(([A-Za-z0-9_]+), *([0-9]+), *([0-9]+)\\)" _ "${_row}")
  set(_name ${CMAKE_MATCH_1})
  set(_ordinal ${CMAKE_MATCH_2})
  set(_argument_bytes ${CMAKE_MATCH_3})
  string(APPEND _tdb_export_def "  ${_name}@${_argument_bytes} @${_ordinal}\n")
  string(APPEND _tdb_import_def "  ${_name}@${_argument_bytes} @${_ordinal} NONAME\n")
  list(APPEND TDB_HOST_SERVICES "${_name}:${_ordinal}:${_argument_bytes}")
endforeach()
list(LENGTH TDB_HOST_SERVICES _tdb_service_count)
if(_tdb_service_count LESS 19)
  message(FATAL_ERROR "host/services.h: read only ${_tdb_service_count} rows of HOST_SERVICE_TABLE")
endif()

set(TDB_HOSTKERNEL_DEF ${CMAKE_BINARY_DIR}/host/hostkernel.def)
set(TDB_HOSTKERNEL_ORDINALS_DEF ${CMAKE_BINARY_DIR}/host/hostkernel-ordinals.def)
file(CONFIGURE OUTPUT ${TDB_HOSTKERNEL_DEF} CONTENT "${_tdb_export_def}")
file(CONFIGURE OUTPUT ${TDB_HOSTKERNEL_ORDINALS_DEF} CONTENT "${_tdb_import_def}")

set(TDB_HOSTKERNEL_ORDINALS_LIB ${CMAKE_BINARY_DIR}/host/libhostkernel-ordinals.a)
add_custom_command(OUTPUT ${TDB_HOSTKERNEL_ORDINALS_LIB}
  COMMAND ${CMAKE_DLLTOOL} --machine i386 --input-def ${TDB_HOSTKERNEL_ORDINALS_DEF}
          --dllname hostkernel.dll --output-lib ${TDB_HOSTKERNEL_ORDINALS_LIB}
  DEPENDS ${TDB_HOSTKERNEL_ORDINALS_DEF}
  COMMENT "Import library of hostkernel.dll by ordinal")
add_custom_target(tdb_hostkernel_ordinals_lib DEPENDS ${TDB_HOSTKERNEL_ORDINALS_LIB})
add_library(tdb_hostkernel_ordinals INTERFACE)
add_dependencies(tdb_hostkernel_ordinals tdb_hostkernel_ordinals_lib)
target_link_libraries(tdb_hostkernel_ordinals INTERFACE ${TDB_HOSTKERNEL_ORDINALS_LIB})
