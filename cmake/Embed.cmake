# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -P Embed.cmake
# Writes a C++ file whose function returns the input's bytes, unchanged.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){32})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace assets {

namespace {
const char kData[${size} + 1] = {
    ${bytes}0};
}  // namespace

std::string_view ${NAME}() { return std::string_view(kData, ${size}); }

}  // namespace assets
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
