# cmake -DCOMPILER=... -DOPTIONS="..." -DAS_ERROR=ON|OFF -DSOURCE=... -DOUT=... -P warning_fails_build.cmake
# Compiles SOURCE, which holds an ambiguous else, with the warning options of one of the
# product's targets, as the build compiles its own code: it must fail on that warning.
if(NOT AS_ERROR)
  message(FATAL_ERROR "warnings are not errors in the product's targets (COMPILE_WARNING_AS_ERROR is off)")
endif()
execute_process(COMMAND ${COMPILER} ${OPTIONS} -Werror -std=c++20 -c ${SOURCE} -o ${OUT}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a source with an ambiguous else compiled with the product's warning options")
endif()
if(NOT err MATCHES "-Werror=dangling-else")
  message(FATAL_ERROR "the compile failed, but not on the ambiguous else:\n${err}")
endif()
