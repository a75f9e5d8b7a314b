# Writes the bridge scripts (ui/bridge/*.js) into a C++ unit: each host's script is the shared
# batch delivery followed by the host's own part, inside one function scope.
#   cmake -DBRIDGE_DIR=<ui/bridge> -DOUTPUT=<file.cpp> -P embed_bridge.cmake
file(READ "${BRIDGE_DIR}/events.js" events)
set(body "#include \"host/common/bridge_scripts.hpp\"\n\nnamespace corvel::host {\n")
foreach(name web desktop)
  file(READ "${BRIDGE_DIR}/${name}.js" own)
  string(FIND "${events}${own}" ")CORVEL_JS\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.js holds the raw string's closing mark")
  endif()
  string(APPEND body
    "\nstd::string_view ${name}_bridge_script() {\n"
    "  return R\"CORVEL_JS((() => {\n\"use strict\";\n${events}\n${own}\n})();\n)CORVEL_JS\";\n}\n")
endforeach()
string(APPEND body "\n}  // namespace corvel::host\n")
# Only a changed text touches the file, so that an unchanged script compiles nothing again.
set(previous "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL body)
  file(WRITE "${OUTPUT}" "${body}")
endif()
