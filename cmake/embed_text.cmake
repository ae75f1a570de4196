# Writes OUTPUT, a header holding INPUT's text as `inline constexpr std::string_view shaders::<name>`
# (name = the file name as a C identifier, e.g. phosphor.wgsl -> phosphor_wgsl).
file(READ "${INPUT}" content)
get_filename_component(name "${INPUT}" NAME)
string(MAKE_C_IDENTIFIER "${name}" identifier)
string(FIND "${content}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string terminator )embedded\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "#pragma once\n// Generated from ${name} at build time.\n#include <string_view>\n\nnamespace shaders {\n"
  "inline constexpr std::string_view ${identifier} = R\"embedded(${content})embedded\";\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
