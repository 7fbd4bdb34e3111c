#include "identity/controller_identity.h"

#include <cstdlib>

#include "platform/hex.h"
#include "platform/operation_error.h"

namespace k731 {

namespace {

int characterCode(char character) { return static_cast<unsigned char>(character); }

// The digit value the controller's CRC text stands for. Hex digits of either case
// are read as such; other characters keep the plain code arithmetic.
int crcDigit(char character) {
  if (int digit = hexDigitValue(character); digit >= 0) return digit;
  int code = characterCode(character);
  return code > '9' ? code - 55 : code - '0';
}

}  // namespace

bool isRecognisedListingCode(std::string_view listingCode) {
  std::string_view firstSix = listingCode.substr(0, 6);
  return firstSix == kListingCodeMx40 || firstSix == kListingCodeMx180;
}

bool hasBlankListingVariant(const ControllerIdentity& identity) {
  return identity.listingCode.size() >= 7 && identity.listingCode[6] == ' ';
}

std::string decodeWordPair(std::string_view reply, int position) {
  if (position < 1 || static_cast<std::size_t>(position) + 1 > reply.size()) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "reply of " + std::to_string(reply.size()) +
                             " characters has no word at position " + std::to_string(position));
  }
  auto index = static_cast<std::size_t>(position) - 1;
  int word = 256 * characterCode(reply[index]) + characterCode(reply[index + 1]);
  return std::to_string(word);
}

std::string decodeStructureCrc(std::string_view text) {
  if (text.size() < 4) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "structure CRC \"" + std::string(text) + "\" has fewer than 4 characters");
  }
  int value = 0;
  for (char character : text.substr(0, 4)) value = value * 16 + crcDigit(character);
  return std::to_string(std::abs(value));
}

}  // namespace k731
