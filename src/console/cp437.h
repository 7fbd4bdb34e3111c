#pragma once

#include <string>

namespace k731 {

/// The code point of the glyph that code page 437 shows for `byte`. The control bytes
/// 0x01 to 0x1F and 0x7F are their screen glyphs (smileys, card suits, arrows, the
/// house), never control characters; 0x00 shows as a blank.
char16_t cp437CodePoint(unsigned char byte);

/// Appends the glyph of `byte` to `out` in UTF-8 (one to three bytes, none below 0x20).
void appendCp437Glyph(std::string& out, unsigned char byte);

}  // namespace k731
