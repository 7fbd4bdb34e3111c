#include "platform/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace k731 {
namespace {

TEST(HexDigitsTest, UpperCaseZeroPaddedLowBitsOnly) {
  struct Case {
    std::uint32_t value;
    int width;
    const char* digits;
  };
  const Case cases[] = {
      {0, 2, "00"},
      {10, 4, "000A"},
      {0xAB, 2, "AB"},
      {0x1AB, 2, "AB"},            // only the low 8 bits in two digits
      {0x10000, 4, "0000"},        // an address modulo 65536
      {0xFFFFFFFF, 8, "FFFFFFFF"},
      {0xFFFFFFFF, 10, "00FFFFFFFF"},  // past 32 bits only zeros
      {0x5, 1, "5"},
      {0x5, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(c.digits, hexDigits(c.value, c.width));
  }
}

TEST(HexValueTest, ReadsHexDigitsUpToTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0a", 10}, {"0A", 10}, {"fF", 255}, {"7F", 127}, {"5G", 5}, {"G5", 0}, {"  ", 0}, {"", 0},
      {"1000", 0x1000}, {"FFFF", 0xFFFF}, {"ffffffff", 0xFFFFFFFF},
      {"123456789", 0x23456789},  // modulo 2^32
      {"1 2", 1}, {"-1", 0}, {"0x10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, hexValue(c.text));
  }
}

TEST(HexDigitValueTest, EveryByteValue) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char character = static_cast<char>(code);
    const std::string upper = "0123456789ABCDEF";
    const std::string lower = "0123456789abcdef";
    int expected = -1;
    for (const std::string& digits : {upper, lower}) {
      if (std::size_t at = digits.find(character); at != std::string::npos) {
        expected = static_cast<int>(at);
      }
    }
    EXPECT_EQ(expected, hexDigitValue(character));
  }
}

}  // namespace
}  // namespace k731
