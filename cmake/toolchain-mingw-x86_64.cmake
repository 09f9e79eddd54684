# Cross-building the Windows programs with Debian's MinGW-w64 (x86-64, the
# build whose tests run here), posix thread model: GoogleTest, which the tests
# of this build need, wants the standard mutexes, which GCC 12's win32 model
# lacks; its threading library is linked statically like everything else, so
# that only the system's own DLLs are imported.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELVAST_MINGW_TRIPLET x86_64-w64-mingw32)
set(KELVAST_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain-common.cmake)
