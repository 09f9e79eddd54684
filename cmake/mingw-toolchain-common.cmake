# What the two MinGW-w64 toolchain files share: Debian's cross compilers for
# KELVAST_MINGW_TRIPLET in the thread model KELVAST_MINGW_THREADS (win32 or
# posix), its windres, libraries and headers looked up only under its own
# root, and the link every program of such a build gets: static, so that the
# programs import only the system's own DLLs, GoogleTest's included, and with
# no link time in the header, so that the same sources give the same bytes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KELVAST_MINGW_TRIPLET}-gcc-${KELVAST_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KELVAST_MINGW_TRIPLET}-g++-${KELVAST_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${KELVAST_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVAST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
