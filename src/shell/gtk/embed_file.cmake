# Writes a C++ source defining `std::span<const unsigned char> <function>()` over the bytes of a file.
# Run as: cmake -DIN=<file> -DOUT=<source> -DFUNCTION=<qualified name> -DHEADER=<include> -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}. Do not edit.\n#include \"${HEADER}\"\n\nnamespace {\nconst unsigned char kBytes[] = {\n${bytes}\n};\n}  // namespace\n\nstd::span<const unsigned char> ${FUNCTION}() { return kBytes; }\n")
