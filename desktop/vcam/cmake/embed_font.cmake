# Writes the font file's bytes as a C++ array (OUTPUT), or an empty one when the file is missing.
if(EXISTS "${INPUT}")
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
else()
  set(size 0)
  set(bytes "0")
endif()
file(WRITE "${OUTPUT}.tmp"
  "namespace vellumtide::vcam::placeholder {\n"
  "extern const unsigned char embedded_font[];\nextern const unsigned long embedded_font_size;\n"
  "const unsigned char embedded_font[] = {${bytes}};\n"
  "const unsigned long embedded_font_size = ${size};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
