# Runs the link check on a small tree with a link of each broken kind (a
# missing file, a missing heading, a missing image, an anchor of the page
# itself) beside good ones of the same kinds, and requires exactly the report
# of the broken ones.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PYTHON} ${CHECK} ${FIXTURE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the check ended with ${status}, not 1, on the broken tree:\n${out}${err}")
endif()
file(READ ${FIXTURE}/expected-report expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the check said:\n${out}\ninstead of:\n${expected}")
endif()
