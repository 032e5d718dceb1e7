# 32-bit Windows build with Debian's mingw-w64 i686 cross compilers. The
# posix-thread variant is used throughout because GoogleTest needs std::thread;
# the GCC runtime, libstdc++ and winpthread are linked statically so that the
# DLLs and programs run under wine without any extra DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TDB_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TDB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TDB_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TDB_MINGW_PREFIX}-windres)
find_program(CMAKE_DLLTOOL ${TDB_MINGW_PREFIX}-dlltool REQUIRED)
find_program(TDB_MINGW_OBJDUMP ${TDB_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TDB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# <windows.h>'s min/max macros would break std::min and std::max.
set(CMAKE_C_FLAGS_INIT "-DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-DNOMINMAX")
set(_tdb_static_runtime "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tdb_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tdb_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tdb_static_runtime}")

# Programs run under wine with a private prefix inside the build folder, so a
# test run never touches ~/.wine. CTest and gtest discovery go through this.
find_program(TDB_WINE wine)
if(TDB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
endif()

# Windows finds a program's DLLs beside it: every .exe and .dll of the build
# goes to one folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
