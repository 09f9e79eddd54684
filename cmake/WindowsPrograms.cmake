# The Windows programs that the host build ships beside kelvast-pack, so that
# a Linux user can make Windows installers with the installed tool alone:
# KelvastStub.exe, install.exe and quorvant-sample.exe, cross-built by
# MinGW-w64 from the same sources, with the sample engine compressed as the
# payload's INSTALL.EX2. Each system has a build of its own under
# BUILD/windows-build/ (only these programs, no tests), and its programs are
# staged in BUILD/share/kelvast/windows/ (32-bit) and .../windows64/ (64-bit),
# where kelvast-pack of the build tree finds its stubs, as the installed one
# finds them under PREFIX/share/kelvast/.
#
# KELVAST_WINDOWS_PROGRAMS: AUTO builds them when the cross compilers and
# their zlib are installed (scripts/install-deps --build installs them), ON
# requires them, OFF leaves them out.

set(KELVAST_WINDOWS_PROGRAMS AUTO CACHE STRING
  "Cross-build and ship the Windows programs: AUTO (when MinGW-w64 is installed), ON or OFF")
set_property(CACHE KELVAST_WINDOWS_PROGRAMS PROPERTY STRINGS AUTO ON OFF)

# The systems: the name kelvast-pack's --target gives, and the toolchain file.
set(kelvast_windows_systems windows windows64)
set(kelvast_windows_toolchain_windows ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)
set(kelvast_windows_triplet_windows i686-w64-mingw32)
set(kelvast_windows_compiler_windows i686-w64-mingw32-g++-win32)
set(kelvast_windows_toolchain_windows64 ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-x86_64.cmake)
set(kelvast_windows_triplet_windows64 x86_64-w64-mingw32)
set(kelvast_windows_compiler_windows64 x86_64-w64-mingw32-g++-posix)

set(KELVAST_WINDOWS_PROGRAMS_BUILT OFF)
if(NOT KELVAST_WINDOWS_PROGRAMS STREQUAL "OFF")
  set(missing "")
  foreach(system ${kelvast_windows_systems})
    set(triplet ${kelvast_windows_triplet_${system}})
    find_program(KELVAST_MINGW_CXX_${system} ${kelvast_windows_compiler_${system}})
    find_program(KELVAST_MINGW_WINDRES_${system} ${triplet}-windres)
    find_program(KELVAST_MINGW_STRIP_${system} ${triplet}-strip)
    foreach(need KELVAST_MINGW_CXX_${system} KELVAST_MINGW_WINDRES_${system} KELVAST_MINGW_STRIP_${system})
      if(NOT ${need})
        list(APPEND missing ${need})
      endif()
    endforeach()
    if(NOT EXISTS /usr/${triplet}/lib/libz.a)
      list(APPEND missing /usr/${triplet}/lib/libz.a)
    endif()
  endforeach()
  if(missing STREQUAL "")
    set(KELVAST_WINDOWS_PROGRAMS_BUILT ON)
  elseif(KELVAST_WINDOWS_PROGRAMS STREQUAL "ON")
    message(FATAL_ERROR "KELVAST_WINDOWS_PROGRAMS is ON, but MinGW-w64 is incomplete (${missing}): "
      "scripts/install-deps --build installs it")
  else()
    message(STATUS "The Windows programs are left out: MinGW-w64 is incomplete (${missing}); "
      "scripts/install-deps --build installs it")
  endif()
endif()

if(KELVAST_WINDOWS_PROGRAMS_BUILT)
  include(ExternalProject)
  # Under make the sub-builds share the jobs of the host build's make.
  set(programs KelvastStub kelvast_install quorvant-sample)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(build_programs "$(MAKE)" ${programs})
  else()
    set(build_programs ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${programs})
  endif()
  foreach(system ${kelvast_windows_systems})
    set(stage ${CMAKE_BINARY_DIR}/${KELVAST_INSTALL_DATADIR}/${system})
    # strip would stamp the header with the time of the copy: it keeps the
    # linker's none (zero), so that an unchanged program is not staged again.
    set(strip ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${KELVAST_MINGW_STRIP_${system}})
    # Every program is built whenever the host build is: the sub-build knows
    # what changed. KelvastStub.exe comes stripped (its symbols stay in
    # KelvastStub.exe.debug in the sub-build); the other two are stripped
    # here, copied only when they changed.
    ExternalProject_Add(kelvast_${system}_programs
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/windows-build/${system}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${kelvast_windows_toolchain_${system}} -DCMAKE_BUILD_TYPE=Release
                 -DKELVAST_BUILD_TESTS=OFF -DKELVAST_BUILD_BENCH=OFF
                 -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
                 -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      BUILD_COMMAND ${build_programs}
      BUILD_ALWAYS ON
      INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/KelvastStub.exe ${stage}/KelvastStub.exe
      COMMAND ${strip} --strip-all -o <BINARY_DIR>/install.stripped.exe <BINARY_DIR>/bin/install.exe
      COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/install.stripped.exe ${stage}/install.exe
      COMMAND ${strip} --strip-all -o <BINARY_DIR>/quorvant-sample.stripped.exe <BINARY_DIR>/bin/quorvant-sample.exe
      COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/quorvant-sample.stripped.exe
              ${stage}/quorvant-sample.exe
      BUILD_BYPRODUCTS ${stage}/KelvastStub.exe ${stage}/install.exe ${stage}/quorvant-sample.exe
      STEP_TARGETS install)
    # The sample engine as the payload carries it, compressed by the tool.
    add_custom_command(
      OUTPUT ${stage}/INSTALL.EX2
      COMMAND kelvast-pack compress ${stage}/quorvant-sample.exe ${stage}/INSTALL.EX2
      DEPENDS ${stage}/quorvant-sample.exe kelvast-pack kelvast_${system}_programs
      COMMENT "Compressing the ${system} sample engine into INSTALL.EX2")
    add_custom_target(kelvast_${system}_sample ALL DEPENDS ${stage}/INSTALL.EX2)
    list(APPEND KELVAST_WINDOWS_PROGRAM_TARGETS kelvast_${system}_programs kelvast_${system}_sample)
    install(FILES ${stage}/KelvastStub.exe ${stage}/install.exe ${stage}/quorvant-sample.exe ${stage}/INSTALL.EX2
      DESTINATION ${KELVAST_INSTALL_DATADIR}/${system})
  endforeach()
endif()
