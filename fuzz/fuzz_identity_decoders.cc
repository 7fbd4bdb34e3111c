// Fuzzes the decoding of the controller's identity replies. A reply may be any bytes
// of any length, and a position any integer: a word pair inside the reply is the
// decimal text of 256 * a + b (0 to 65535), one reaching past it is error 5 and
// nothing else; the structure CRC of four hex digits is their value, the same in either
// case; and the listing code test looks at the first six characters only.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/operation_error.h"
#include "fuzz/fuzz_check.h"
#include "identity/controller_identity.h"

namespace {

using k731::OperationError;
using k731::fuzz::check;

int codeOf(char character) { return static_cast<unsigned char>(character); }

bool isError5(const OperationError& error) {
  return error.number() == k731::error_number::kArgumentOutOfRange;
}

void checkWordPair(std::string_view reply, int position) {
  bool inside = position >= 1 && static_cast<long long>(position) + 1 <= static_cast<long long>(reply.size());
  std::string text;
  try {
    text = k731::decodeWordPair(reply, position);
  } catch (const OperationError& error) {
    check(isError5(error), "a word pair failed with an error other than 5", reply);
    check(!inside, "a word pair inside the reply failed", reply);
    return;
  }
  check(inside, "a word pair reaching past the reply gave a text", reply);
  auto index = static_cast<std::size_t>(position - 1);
  int word = 256 * codeOf(reply[index]) + codeOf(reply[index + 1]);
  check(text == std::to_string(word), "a word pair is not the decimal of 256 * a + b", reply);
}

bool isHexDigit(char character) {
  return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}

std::string upperCased(std::string_view text) {
  std::string upper(text);
  for (char& character : upper) {
    if (character >= 'a' && character <= 'f') character = static_cast<char>(character - 'a' + 'A');
  }
  return upper;
}

// Properties that do not repeat the decoder's arithmetic: four hex digits read as the
// standard library reads hex; the case of a-f never matters; the text is bare digits.
void checkStructureCrc(std::string_view text) {
  std::string decimal;
  try {
    decimal = k731::decodeStructureCrc(text);
  } catch (const OperationError& error) {
    check(isError5(error), "a structure CRC failed with an error other than 5", text);
    check(text.size() < 4, "a structure CRC of four characters failed", text);
    return;
  }
  check(text.size() >= 4, "a structure CRC of fewer than four characters gave a text", text);
  check(!decimal.empty() && decimal.find_first_not_of("0123456789") == std::string::npos,
        "a structure CRC is not bare decimal digits", text);
  const std::string_view first4 = text.substr(0, 4);
  if (std::all_of(first4.begin(), first4.end(), isHexDigit)) {
    const unsigned long value = std::strtoul(std::string(first4).c_str(), nullptr, 16);
    check(decimal == std::to_string(value), "four hex digits are not read as hex", text);
  }
  check(k731::decodeStructureCrc(upperCased(text)) == decimal,
        "lower and upper case a-f give different structure CRCs", text);
}

void checkListingCode(std::string_view code) {
  bool recognised = k731::isRecognisedListingCode(code);
  std::string_view firstSix = code.substr(0, 6);
  check(recognised == (firstSix == "518244" || firstSix == "2207K4"),
        "the listing code test is not the test of the first six characters", code);
  if (code.size() >= 6) {
    std::string otherVariant = std::string(firstSix) + (code.size() > 6 && code[6] == 'B' ? ' ' : 'B');
    check(k731::isRecognisedListingCode(otherVariant) == recognised, "the variant character changed the test",
          code);
  }
  k731::ControllerIdentity identity;
  identity.listingCode = std::string(code.substr(0, 8));
  check(k731::hasBlankListingVariant(identity) == (code.size() >= 7 && code[6] == ' '),
        "the blank variant test is wrong", code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply = k731::fuzz::asText(data, size);
  // Every position around the reply, and the extremes of int.
  int last = size > 64 ? 66 : static_cast<int>(size) + 2;
  for (int position = -2; position <= last; ++position) checkWordPair(reply, position);
  if (size > 64) {
    for (int position = static_cast<int>(size) - 2; position <= static_cast<int>(size) + 2; ++position) {
      checkWordPair(reply, position);
    }
  }
  for (int position : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX}) checkWordPair(reply, position);
  for (std::size_t start = 0; start <= size && start < 64; ++start) {
    checkStructureCrc(reply.substr(start));
    checkListingCode(reply.substr(start));
  }
  return 0;
}
