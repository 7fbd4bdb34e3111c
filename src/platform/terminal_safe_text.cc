#include "platform/terminal_safe_text.h"

#include "platform/utf8.h"

namespace k731 {

std::string hexEscape(unsigned char byte) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string terminalSafeText(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  while (!text.empty()) {
    std::size_t taken = 1;
    const std::optional<Utf8Character> character = leadingUtf8Character(text);
    // A backslash is escaped too, so a shown \xhh always stands for one byte.
    if (character && !isControlCharacter(character->codePoint) && text[0] != '\\') {
      taken = character->length;
      safe += text.substr(0, taken);
    } else {
      safe += hexEscape(static_cast<unsigned char>(text[0]));
    }
    text.remove_prefix(taken);
  }
  return safe;
}

}  // namespace k731
