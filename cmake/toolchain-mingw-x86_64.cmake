# Cross-building the Windows programs with Debian's MinGW-w64 (x86-64, the
# build whose tests run here), posix thread model: GoogleTest, which the tests
# of this build need, wants the standard mutexes, which GCC 12's win32 model
# lacks; its threading library is linked statically like everything else, so
# that only the system's own DLLs are imported.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVAST_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVAST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVAST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVAST_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVAST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
