#include <windows.h>

#include <gtest/gtest.h>

#include "console/cp437.h"

namespace k731 {
namespace {

// The console's own table of glyphs is what Windows shows for code page 437 with the
// glyph flag: the screen looks the same on the Windows console as on a terminal.
TEST(WindowsCodePage437Test, TheConsolesGlyphsAreWindowsOwn) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char narrow = static_cast<char>(byte);
    wchar_t wide = 0;
    ASSERT_EQ(1, MultiByteToWideChar(437, MB_USEGLYPHCHARS, &narrow, 1, &wide, 1));
    EXPECT_EQ(static_cast<char16_t>(wide), cp437CodePoint(static_cast<unsigned char>(byte)));
  }
}

}  // namespace
}  // namespace k731
