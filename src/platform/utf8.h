#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace k731 {

/// One character of well-formed UTF-8: its code point and how many bytes it takes.
struct Utf8Character {
  char32_t codePoint;
  std::size_t length;
};

/// The character `text` begins with when it begins with well-formed UTF-8 (a byte
/// below 0x80 is one character); nothing when `text` is empty or begins with an
/// overlong form, a surrogate, a code point past U+10FFFF, a sequence cut short, a
/// lead byte followed by a byte that is no continuation byte (below 0x80, or 0xC0 and
/// above), or a continuation byte with no lead. This is the one place that decides
/// what well-formed UTF-8 is.
std::optional<Utf8Character> leadingUtf8Character(std::string_view text);

/// True for the C0 controls U+0000 to U+001F, DEL and the C1 controls U+0080 to
/// U+009F: characters a terminal may obey instead of showing (U+009B is the 8-bit CSI).
bool isControlCharacter(char32_t codePoint);

}  // namespace k731
