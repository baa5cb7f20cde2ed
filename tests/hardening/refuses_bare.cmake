# Builds a small program without the project's flags and expects check_hardening.cmake to
# refuse it: a check that passes everything proves nothing.
execute_process(COMMAND ${COMPILER} -O2 -fno-stack-protector -U_FORTIFY_SOURCE -fcf-protection=none -c -o ${BARE}.o
                        ${SOURCE} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  execute_process(COMMAND ${COMPILER} -Wl,-z,lazy -Wl,-z,norelro -o ${BARE} ${BARE}.o RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot build the bare program: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DREADELF=${READELF} -DFILES=${BARE} -DOBJECTS=${BARE}.o -DFORTIFY=ON
                        -DCET=${CET} -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a program built without hardening:\n${out}")
endif()
set(expected "no RELRO segment" "binds lazily" "no stack protector" "no FORTIFY checked call")
if(CET)
  list(APPEND expected "no control-flow protection")
endif()
foreach(e ${expected})
  string(FIND "${err}" "${e}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check does not say \"${e}\":\n${err}")
  endif()
endforeach()
