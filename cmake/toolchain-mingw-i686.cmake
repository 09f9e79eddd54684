# Cross-building the Windows programs with Debian's MinGW-w64 (i686, the shipped 32-bit build), win32
# thread model (no threading library travels with the programs), linked
# statically so that only the system's own DLLs are imported.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVAST_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVAST_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${KELVAST_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${KELVAST_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVAST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
