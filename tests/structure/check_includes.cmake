# Checks the include rule of the layers under ROOT/src: a file includes only
# headers of its own layer and of the layers below it,
#   app -> parallel -> chain -> {model, input} -> numerics -> common,
# model and input never include each other, every project include names its
# layer ("model/strategy_0.hpp"), and nothing under src/ includes reference/.
# Usage: cmake -DROOT=<tree> -P check_includes.cmake; fails listing every
# include that breaks the rule.
cmake_minimum_required(VERSION 3.25)
set(below_app parallel chain model input numerics common)
set(below_parallel chain model input numerics common)
set(below_chain model input numerics common)
set(below_model numerics common)
set(below_input numerics common)
set(below_numerics common)
set(below_common)
set(layers app parallel chain model input numerics common)

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.hpp ${ROOT}/src/*.cpp)
set(broken "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^src/([^/]+)/" _ ${source})
  set(layer ${CMAKE_MATCH_1})
  if(NOT layer IN_LIST layers)
    string(APPEND broken "${source}: not in a layer folder (${layers})\n")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^([^/]+)/" _ "${header}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL "")
      string(APPEND broken "${source}: \"${header}\" does not name its layer\n")
    elseif(NOT target STREQUAL layer AND NOT target IN_LIST below_${layer})
      string(APPEND broken "${source}: ${layer} may not include \"${header}\"\n")
    endif()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "includes that break the layers:\n${broken}")
endif()
list(LENGTH sources n)
message(STATUS "${n} files follow the include rule")
