#include "platform/hex.h"

namespace k731 {

std::string hexDigits(std::uint32_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits(static_cast<std::size_t>(width > 0 ? width : 0), '0');
  for (auto at = digits.rbegin(); at != digits.rend(); ++at) {
    *at = kDigits[value & 0xFu];
    value >>= 4;
  }
  return digits;
}

int hexDigitValue(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

std::uint32_t hexValue(std::string_view text) {
  std::uint32_t value = 0;
  for (char character : text) {
    const int digit = hexDigitValue(character);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace k731
