# Cross-building the Windows programs with Debian's MinGW-w64 (i686, the
# shipped 32-bit build), win32 thread model (no threading library travels with
# the programs), linked statically so that only the system's own DLLs are
# imported. A build made with KELVAST_WINE32, which also builds the tests that
# run under wine32, takes the posix model instead, as the 64-bit build does:
# GoogleTest and the tests want the standard mutexes, which GCC 12's win32
# model lacks.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVAST_MINGW_TRIPLET i686-w64-mingw32)
if(KELVAST_WINE32)
  set(KELVAST_MINGW_THREADS posix)
else()
  set(KELVAST_MINGW_THREADS win32)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVAST_WINE32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
