# Writes the tray glyph's PNG bytes into a C++ source: cmake -DINPUT=… -DOUTPUT=… -P embed_glyph.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from tray_glyph.png by embed_glyph.cmake.\n"
"#include \"windows/tray/tray_image.hpp\"\n\n"
"namespace vellaris::windows {\n"
"namespace {\n"
"constexpr std::uint8_t GLYPH[] = {${bytes}};\n"
"}  // namespace\n\n"
"std::span<const std::uint8_t> tray_glyph_png() {\n"
"    return GLYPH;\n"
"}\n\n"
"}  // namespace vellaris::windows\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
