# Copies app/ to a scratch folder, plants includes that reach up (data -> routes, and into a
# folder no layer names) and expects the layer check to fail, naming each of them. A clean copy
# must pass first, so a check that fails on everything proves nothing.
file(REMOVE_RECURSE ${SCRATCH})
file(COPY ${APP_DIR}/ DESTINATION ${SCRATCH}/app)

execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${SCRATCH}/app "-DLAYERS=${LAYERS}" -P ${CHECK}
                RESULT_VARIABLE clean_result ERROR_VARIABLE clean_output)
if(NOT clean_result EQUAL 0)
  message(FATAL_ERROR "the unchanged copy should pass:\n${clean_output}")
endif()

file(WRITE ${SCRATCH}/app/data/remote/planted_upward.cpp
  "#include \"app/data/remote/api_service.h\"\n#include \"app/routes/navigator.h\"\n")
file(WRITE ${SCRATCH}/app/utils/planted_unknown.h "#pragma once\n#include \"app/ui/somewhere.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DAPP_DIR=${SCRATCH}/app "-DLAYERS=${LAYERS}" -P ${CHECK}
                RESULT_VARIABLE result ERROR_VARIABLE output)
file(REMOVE_RECURSE ${SCRATCH})
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes")
endif()
foreach(expected "app/data/remote/planted_upward.cpp" "includes app/routes/navigator.h"
                 "app/utils/planted_unknown.h includes app/ui/somewhere.h, which belongs to no layer")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check's message does not name \"${expected}\":\n${output}")
  endif()
endforeach()
string(FIND "${output}" "api_service.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the check blamed a file that includes only downward:\n${output}")
endif()
