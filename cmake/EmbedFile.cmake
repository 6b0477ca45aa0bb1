# mk_embed_bytes(FILE OUT_HEADER NAME): a header holding the file as an unsigned char array.
function(mk_embed_bytes file out name)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${out}.tmp" "// Generated from ${file}.\n#pragma once\nnamespace mk::build {\ninline constexpr unsigned char ${name}[] = {${bytes}};\n}\n")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
