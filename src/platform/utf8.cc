#include "platform/utf8.h"

namespace k731 {

namespace {

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length a lead byte announces and the code point bits it carries; length 0 for
// a byte that leads no sequence (a continuation byte, or 0xF8 and above).
Utf8Character leadOf(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return {static_cast<char32_t>(lead & 0x1F), 2};
  if ((lead & 0xF0) == 0xE0) return {static_cast<char32_t>(lead & 0x0F), 3};
  if ((lead & 0xF8) == 0xF0) return {static_cast<char32_t>(lead & 0x07), 4};
  return {0, 0};
}

}  // namespace

std::optional<Utf8Character> leadingUtf8Character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Utf8Character{lead, 1};
  Utf8Character character = leadOf(lead);
  if (character.length == 0 || text.size() < character.length) return std::nullopt;
  for (std::size_t i = 1; i < character.length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuationByte(byte)) return std::nullopt;
    character.codePoint = (character.codePoint << 6) | (byte & 0x3F);
  }
  // The smallest code point each length is for: anything below is an overlong form,
  // which a decoder that does not check would take as the shorter character (an
  // overlong ESC or slash).
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (character.codePoint < kSmallest[character.length]) return std::nullopt;
  if (character.codePoint > 0x10FFFF) return std::nullopt;
  if (character.codePoint >= 0xD800 && character.codePoint <= 0xDFFF) return std::nullopt;
  return character;
}

bool isControlCharacter(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace k731
