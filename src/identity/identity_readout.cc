#include "identity/identity_readout.h"

#include "console/console.h"

namespace k731 {

namespace {

constexpr int kListingCodeRegister = 407;
constexpr int kSerialNumberRegister = 323;
constexpr int kStructureCrcRegister = 404;
constexpr int kVrefRegister = 311;
constexpr int kVeRegister = 310;
constexpr int kModificationRegister = 325;

// Characters of the reply from `first` (counted from 1) on, at most `count` of them;
// a reply that ends early gives a shorter text, never a failure.
std::string replyText(std::string_view reply, int first, int count) {
  auto start = static_cast<std::size_t>(first - 1);
  if (start >= reply.size()) return {};
  return std::string(reply.substr(start, static_cast<std::size_t>(count)));
}

}  // namespace

IdentityReadout::IdentityReadout(RegisterLink& registers, Console& console)
    : registers_(registers), console_(console) {}

bool IdentityReadout::readListingCode(ControllerIdentity& identity) {
  std::string reply = readRegister(kListingCodeRegister);
  identity.listingCode = replyText(reply, 7, 7);
  showValue("  Actual Parameter Listing Code: ", identity.listingCode);
  return isRecognisedListingCode(identity.listingCode);
}

void IdentityReadout::readIdentityValues(ControllerIdentity& identity) {
  std::string serial = readRegister(kSerialNumberRegister);
  identity.serialNumberText = replyText(serial, 7, 10);
  // Only six characters are shown, though all ten feed the five words.
  showValue("  Controller Serial Number: ", replyText(serial, 7, 6));
  decodeWords(serial, identity.serialWords);

  std::string crc = readRegister(kStructureCrcRegister);
  identity.structureCrcText = replyText(crc, 7, 4);
  showValue("  Parameter Structure CRC: ", identity.structureCrcText);

  std::string vref = readRegister(kVrefRegister);
  identity.vrefText = replyText(vref, 10, 3);
  showValue("  VREF setting: ", identity.vrefText);

  std::string ve = readRegister(kVeRegister);
  identity.veText = replyText(ve, 10, 3);
  showValue("  VE setting: ", identity.veText);

  std::string modification = readRegister(kModificationRegister);
  identity.modificationLevelText = replyText(modification, 7, 10);
  showValue("  Electrical Modification Level: ", replyText(modification, 7, 6));
  decodeWords(modification, identity.modificationWords);

  console_.writeLine("");
  identity.structureCrcDecimal = decodeStructureCrc(identity.structureCrcText);
}

std::string IdentityReadout::readRegister(int registerNumber) {
  return registers_.exchangeFrame(buildReadRequest(registerNumber));
}

void IdentityReadout::showValue(std::string_view label, std::string_view value) {
  console_.writeLine(label);
  // The row the label landed on, even when its line end scrolled the screen.
  console_.locate(console_.cursorRow() - 1, kValueColumn);
  console_.writeLine(value);
}

void IdentityReadout::decodeWords(std::string_view reply, std::array<std::string, 5>& words) {
  for (int word = 0; word < 5; ++word) words[word] = decodeWordPair(reply, 7 + 2 * word);
}

}  // namespace k731
