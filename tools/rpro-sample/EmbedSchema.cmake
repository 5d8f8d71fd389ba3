# Writes the schema file into a header as one raw string literal.
file(READ ${IN} _text)
string(FIND "${_text}" ")RPROSQL\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the literal's closing delimiter")
endif()
file(WRITE ${OUT}.new "#pragma once\n// Generated from schema.sql; do not edit.\ninline constexpr const char* kSampleSchemaSql = R\"RPROSQL(${_text})RPROSQL\";\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
