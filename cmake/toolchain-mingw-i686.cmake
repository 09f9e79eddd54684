# Cross-building the Windows programs with Debian's MinGW-w64 (i686, the shipped 32-bit build), win32
# thread model (no threading library travels with the programs), linked
# statically so that only the system's own DLLs are imported.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVAST_MINGW_TRIPLET i686-w64-mingw32)
set(KELVAST_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
