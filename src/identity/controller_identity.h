#pragma once

#include <array>
#include <string>
#include <string_view>

namespace k731 {

/// The identity values of one controller, all held as texts: cut from the register
/// replies exactly as received, or rendered as decimal digits without sign or blank.
struct ControllerIdentity {
  std::string listingCode;                   ///< register 407, reply characters 7 to 13
  std::string serialNumberText;              ///< register 323, reply characters 7 to 16
  std::array<std::string, 5> serialWords;    ///< register 323, words at 7/8 ... 15/16
  std::string structureCrcText;              ///< register 404, reply characters 7 to 10
  std::string structureCrcDecimal;           ///< structureCrcText read as hex digits
  std::string vrefText;                      ///< register 311, reply characters 10 to 12
  std::string veText;                        ///< register 310, reply characters 10 to 12
  std::string modificationLevelText;         ///< register 325, reply characters 7 to 16
  std::array<std::string, 5> modificationWords;  ///< register 325, words at 7/8 ... 15/16
};

/// The two parameter listing codes this tool can load.
inline constexpr std::string_view kListingCodeMx40 = "518244";
inline constexpr std::string_view kListingCodeMx180 = "2207K4";

/// True when the first six characters of `listingCode` are exactly "518244" or
/// "2207K4" (case counts); the 7th character, the listing variant, plays no part.
bool isRecognisedListingCode(std::string_view listingCode);

/// True when the listing variant character (the 7th of `listingCode`) is a blank.
/// A code shorter than seven characters has no variant character: not blank.
bool hasBlankListingVariant(const ControllerIdentity& identity);

/// The decimal text of the unsigned 16-bit word 256 * a + b (0 to 65535), where a and
/// b are the codes of the reply characters at `position` and `position` + 1, counted
/// from 1. Throws OperationError 5 when the reply does not reach `position` + 1.
std::string decodeWordPair(std::string_view reply, int position);

/// The decimal text of the first four characters of `text` read as hex digits:
/// 0-9, A-F and a-f give 0 to 15; any other code n gives n - 55 above '9' and n - 48
/// otherwise, and the absolute value of the sum is rendered. Throws OperationError 5
/// when `text` has fewer than four characters.
std::string decodeStructureCrc(std::string_view text);

}  // namespace k731
