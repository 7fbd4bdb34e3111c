#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace k731 {
namespace {

// Decodes one UTF-8 sequence of 1 to 3 bytes; fails the test on a malformed one.
char32_t decodeUtf8(const std::string& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() == 1 && byte(0) < 0x80) return byte(0);
  if (bytes.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    char32_t code = ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    EXPECT_GE(code, 0x80u) << "overlong form";
    return code;
  }
  if (bytes.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    char32_t code = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    EXPECT_GE(code, 0x800u) << "overlong form";
    return code;
  }
  ADD_FAILURE() << "malformed UTF-8 of " << bytes.size() << " bytes";
  return 0;
}

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},            // NUL shows as a blank
      {0x01, "\u263A"},       // smiley
      {0x03, "\u2665"},       // heart
      {0x07, "\u2022"},       // bullet, not the bell
      {0x08, "\u25D8"},       // inverse bullet, not backspace
      {0x0A, "\u25D9"},       // not a line feed
      {0x0D, "\u266A"},       // note, not a carriage return
      {0x1B, "\u2190"},       // left arrow, not ESC
      {0x1F, "\u25BC"},
      {'A', "A"},
      {'~', "~"},
      {0x7F, "\u2302"},       // house
      {0x80, "\u00C7"},
      {0x81, "\u00FC"},
      {0x9B, "\u00A2"},       // not the C1 CSI
      {0x9E, "\u20A7"},
      {0xB0, "\u2591"},
      {0xB3, "\u2502"},
      {0xC4, "\u2500"},
      {0xC9, "\u2554"},
      {0xCD, "\u2550"},
      {0xDB, "\u2588"},
      {0xE0, "\u03B1"},
      {0xE1, "\u00DF"},
      {0xE3, "\u03C0"},
      {0xF8, "\u00B0"},
      {0xFE, "\u25A0"},
      {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    std::string out;
    appendCp437Glyph(out, c.byte);
    EXPECT_EQ(c.utf8, out);
  }
}

TEST(Cp437Test, EveryGlyphIsPrintableUtf8AndOnlyNulSharesTheBlank) {
  std::set<char32_t> seen;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    std::string out;
    appendCp437Glyph(out, static_cast<unsigned char>(byte));
    const char32_t code = decodeUtf8(out);
    EXPECT_EQ(cp437CodePoint(static_cast<unsigned char>(byte)), code);
    EXPECT_GE(code, 0x20u);
    EXPECT_NE(code, 0x7Fu);
    EXPECT_FALSE(code >= 0x80 && code < 0xA0) << "C1 control";
    if (byte != 0) {
      EXPECT_TRUE(seen.insert(code).second) << "glyph used twice";
    }
  }
}

}  // namespace
}  // namespace k731
