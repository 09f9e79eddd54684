# Configures a Windows build of SOURCE with TOOLCHAIN and the extra cache
# setting ARG in a fresh folder OUT, which is removed again; prints what the
# configure said and fails as it failed.
file(REMOVE_RECURSE ${OUT})
# Its compiler checks are no business of a compiler cache the caller's
# environment names (which would write under the home folder).
unset(ENV{CMAKE_C_COMPILER_LAUNCHER})
unset(ENV{CMAKE_CXX_COMPILER_LAUNCHER})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${OUT} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        -DKELVAST_BUILD_TESTS=OFF "${ARG}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${OUT})
message("${out}${err}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the configure failed (${result})")
endif()
