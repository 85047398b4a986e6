# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed_text.cmake
# Writes a C++ source defining `extern const std::string_view keyloft::shell::<SYMBOL>`
# with the input file's text, so page scripts stay plain .js files in the tree.
file(READ "${INPUT}" text)
string(FIND "${text}" ")KLTEXT\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )KLTEXT\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file.\n"
  "#include <string_view>\n"
  "namespace keyloft::shell {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"KLTEXT(${text})KLTEXT\";\n"
  "}  // namespace keyloft::shell\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
