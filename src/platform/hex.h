#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k731 {

/// The low 4 * `width` bits of `value` as `width` upper-case hex digits, leading
/// zeros kept: hexDigits(0x1AB, 2) is "AB", hexDigits(10, 4) "000A". Monitor command
/// fields, frame check characters and byte dumps are all written this way.
std::string hexDigits(std::uint32_t value, int width);

/// The value of one hex digit, 0-9, A-F or a-f; -1 for any other character.
int hexDigitValue(char character);

/// The value of the hex digits (either case) at the start of `text`, reading up to
/// the first other character: "0a" 10, "5G" 5, "G5" 0, "" 0. Modulo 2^32 for a text
/// of more than eight digits.
std::uint32_t hexValue(std::string_view text);

}  // namespace k731
