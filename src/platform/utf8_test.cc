#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace k731 {
namespace {

// Every form of broken UTF-8 a device name, a file name or an adapter's string may
// hold, beside the well-formed forms at the edges of each length.
TEST(Utf8Test, OnlyWellFormedSequencesAreCharacters) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // 0: no character
    char32_t codePoint;
  };
  const Case cases[] = {
      {"ASCII", "A", 1, 0x41},
      {"NUL", std::string(1, '\0'), 1, 0x00},
      {"DEL", "\x7f", 1, 0x7F},
      {"only the first character counts", "\xc3\xa9xyz", 2, 0xE9},
      // Well-formed two, three and four byte forms, at the edges of each length.
      {"two bytes, the smallest", "\xc2\x80", 2, 0x80},
      {"two bytes", "\xc3\xa9", 2, 0xE9},
      {"two bytes, the largest", "\xdf\xbf", 2, 0x7FF},
      {"three bytes, the smallest", "\xe0\xa0\x80", 3, 0x800},
      {"three bytes", "\xe2\x82\xac", 3, 0x20AC},
      {"three bytes, just below the surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"three bytes, just above the surrogates", "\xee\x80\x80", 3, 0xE000},
      {"three bytes, the largest", "\xef\xbf\xbf", 3, 0xFFFF},
      {"four bytes, the smallest", "\xf0\x90\x80\x80", 4, 0x10000},
      {"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
      {"four bytes, U+10FFFF", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      // Overlong forms: a shorter character written long, as an overlong ESC or slash.
      {"overlong ESC in two bytes", "\xc0\x9b", 0, 0},
      {"overlong slash in two bytes", "\xc0\xaf", 0, 0},
      {"overlong U+007F in two bytes", "\xc1\xbf", 0, 0},
      {"overlong slash in three bytes", "\xe0\x80\xaf", 0, 0},
      {"overlong U+07FF in three bytes", "\xe0\x9f\xbf", 0, 0},
      {"overlong slash in four bytes", "\xf0\x80\x80\xaf", 0, 0},
      {"overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", 0, 0},
      // Surrogates are halves of UTF-16 pairs, no characters.
      {"the first surrogate", "\xed\xa0\x80", 0, 0},
      {"the last surrogate", "\xed\xbf\xbf", 0, 0},
      // Above U+10FFFF.
      {"U+110000", "\xf4\x90\x80\x80", 0, 0},
      {"lead F5", "\xf5\x80\x80\x80", 0, 0},
      {"lead F7", "\xf7\xbf\xbf\xbf", 0, 0},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", 0, 0},
      {"lead F8, as if F0", "\xf8\x90\x80\x80", 0, 0},
      {"lead FC, as if F4", "\xfc\x8f\xbf\xbf", 0, 0},
      {"FF", "\xff\xbf\xbf\xbf", 0, 0},
      // Cut short.
      {"empty", "", 0, 0},
      {"two bytes cut", "\xc3", 0, 0},
      {"three bytes cut", "\xe2\x82", 0, 0},
      {"four bytes cut", "\xf0\x9f\x98", 0, 0},
      // After a lead, a byte that is no continuation: 0xC0 and above, or ASCII.
      {"a lead after a two-byte lead", "\xc3\xc3\xa9", 0, 0},
      {"a lead hiding an 8-bit CSI", "\xf1\xc2\x9b\x80", 0, 0},
      {"a lead as the third byte", "\xe2\x82\xc0", 0, 0},
      {"a lead as the fourth byte", "\xf0\x9f\x98\xff", 0, 0},
      {"ASCII after a lead", "\xc3" "A", 0, 0},
      {"ASCII as the last byte", "\xe2\x82" "A", 0, 0},
      // A continuation byte with no lead.
      {"lone continuation 80", "\x80", 0, 0},
      {"lone continuation BF", "\xbf\x80", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Utf8Character> character = leadingUtf8Character(c.bytes);
    if (c.length == 0) {
      EXPECT_FALSE(character.has_value());
      continue;
    }
    ASSERT_TRUE(character.has_value());
    EXPECT_EQ(c.length, character->length);
    EXPECT_EQ(static_cast<std::uint32_t>(c.codePoint), static_cast<std::uint32_t>(character->codePoint));
  }
}

// The text ends where its view ends, though the bytes after it may complete the
// sequence: a name cut out of a longer buffer.
TEST(Utf8Test, ASequenceCutByTheEndOfTheTextIsNoCharacter) {
  for (const std::string_view whole : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    ASSERT_TRUE(leadingUtf8Character(whole).has_value());
    for (std::size_t size = 1; size < whole.size(); ++size) {
      SCOPED_TRACE(std::to_string(whole.size()) + " bytes cut to " + std::to_string(size));
      EXPECT_FALSE(leadingUtf8Character(whole.substr(0, size)).has_value());
    }
  }
}

TEST(Utf8Test, ControlsAreC0DelAndC1) {
  struct Case {
    char32_t codePoint;
    bool control;
  };
  const Case cases[] = {
      {0x00, true},  {0x1B, true},  {0x1F, true},  {0x20, false}, {0x7E, false},
      {0x7F, true},  {0x80, true},  {0x9B, true},  {0x9F, true},  {0xA0, false},
      {0x2028, false}, {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.codePoint));
    EXPECT_EQ(c.control, isControlCharacter(c.codePoint));
  }
}

}  // namespace
}  // namespace k731
