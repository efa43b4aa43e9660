# Runs the include check on a small tree that breaks the rule in each way it
# names, and requires a failure that lists every broken include.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE out OUTPUT_VARIABLE out2)
string(APPEND out "${out2}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that breaks the rule:\n${out}")
endif()
foreach(expected
    "src/model/upward.hpp: model may not include \"chain/mcmc.hpp\""
    "src/input/sideways.hpp: input may not include \"model/strategy_0.hpp\""
    "src/common/reference.hpp: common may not include \"reference/gsl_weeks.hpp\""
    "src/common/reference.hpp: \"global.hpp\" does not name its layer"
    "src/chain/uses_state.cpp: includes mutable state \"common/state.hpp\""
    "src/chain/uses_state.cpp: defines mutable state: int calls = 0;"
    "src/chain/uses_state.cpp: defines mutable state: static int seen;"
    "src/model/counter.cpp: defines mutable state: double last_population = 0.0;")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${expected}\nthe check said:\n${out}")
  endif()
endforeach()
# Constants are no state.
foreach(unexpected "LIMIT" "most" "FIXED")
  string(FIND "${out}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a constant reported as state: ${unexpected}\nthe check said:\n${out}")
  endif()
endforeach()
