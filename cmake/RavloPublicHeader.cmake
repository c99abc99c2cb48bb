# Copies one public header into the installed form (cmake -P).
#
#   -DIN=source header -DOUT=installed header -DPUBLIC="a/x.h|b/y.h|..."
#
# Every #include "dir/name.h" of a header named in PUBLIC becomes
# #include <ravlo/name.h>; an include of any other repository header is an
# error, since that header is not installed.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" _public "${PUBLIC}")
file(READ "${IN}" _text)
string(REGEX MATCHALL "#include \"[^\"]+\"" _includes "${_text}")
foreach(_inc IN LISTS _includes)
  string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _path "${_inc}")
  if(NOT _path IN_LIST _public)
    message(FATAL_ERROR "${IN} is public but includes ${_path}, which is not installed")
  endif()
  get_filename_component(_name "${_path}" NAME)
  string(REPLACE "${_inc}" "#include <ravlo/${_name}>" _text "${_text}")
endforeach()
file(WRITE "${OUT}" "${_text}")
