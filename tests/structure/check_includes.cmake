# Checks the include rule of the layers under ROOT/src: a file includes only
# headers of its own layer and of the layers below it,
#   app -> parallel -> chain -> {model, input} -> numerics -> common,
# model and input never include each other, every project include names its
# layer ("model/strategy_0.hpp"), and nothing under src/ includes reference/.
# The model and the chain hold no mutable process-wide state: no file of
# theirs defines a variable at namespace scope, or a static one in a
# function, that is not const, and none includes a header that declares such
# a variable (an extern that is not const).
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

# The headers that declare mutable state.
set(stateful "")
foreach(source IN LISTS sources)
  if(source MATCHES "\\.hpp$")
    file(STRINGS ${ROOT}/${source} externs REGEX "^[ \t]*extern[ \t]+[^\"]")
    foreach(line IN LISTS externs)
      if(NOT line MATCHES "^[ \t]*extern[ \t]+(const|constexpr)[ \t]")
        string(REGEX REPLACE "^src/" "" header ${source})
        list(APPEND stateful ${header})
      endif()
    endforeach()
  endif()
endforeach()

# Variables a line defines that can change: at namespace scope (a line that
# starts with a type and ends with ';' or '= ...;' and is no declaration of a
# function, a type or an alias), or static in a function.
set(keywords "const|constexpr|constinit|using|typedef|return|struct|class|enum|namespace|template|friend|static_assert|extern|inline constexpr|static constexpr|static const|thread_local const")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "^src/(model|chain)/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(header IN_LIST stateful)
      string(APPEND broken "${source}: includes mutable state \"${header}\"\n")
    endif()
  endforeach()
  file(STRINGS ${ROOT}/${source} lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]*//.*$" "" line "${line}")
    set(variable "")
    if(line MATCHES "^[A-Za-z_][A-Za-z0-9_:<>, ]*[ *&]+[A-Za-z_][A-Za-z0-9_]*(\\[[^]]*\\])*( = [^(]*| *\\{[^}]*\\})?;$"
       AND NOT line MATCHES "^(${keywords})[ \t]")
      set(variable "${line}")
    elseif(line MATCHES "^[ \t]+static[ \t]+[^(]*;$" AND NOT line MATCHES "^[ \t]+static[ \t]+(const|constexpr)[ \t]")
      set(variable "${line}")
    endif()
    if(variable)
      string(STRIP "${variable}" variable)
      string(APPEND broken "${source}: defines mutable state: ${variable}\n")
    endif()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "includes that break the layers:\n${broken}")
endif()
list(LENGTH sources n)
message(STATUS "${n} files follow the include rule")
