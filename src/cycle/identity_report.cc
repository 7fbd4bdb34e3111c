#include "cycle/identity_report.h"

#include "platform/terminal_safe_text.h"

#include <utility>
#include <vector>

namespace k731 {

namespace {

bool isPlainByte(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

}  // namespace

std::string reportValue(std::string_view value) {
  bool plain = true;
  for (char c : value) plain = plain && isPlainByte(static_cast<unsigned char>(c));
  if (plain) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      quoted += c;
    } else {
      quoted += hexEscape(byte);
    }
  }
  return quoted + "\"";
}

std::string identityReport(const ControllerIdentity& identity, std::string_view port) {
  const std::string_view code = identity.listingCode;
  const std::string variant = hasBlankListingVariant(identity) || code.size() < 7
                                  ? std::string()
                                  : std::string(code.substr(6, 1));
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"listing_code", std::string(code.substr(0, 6))},
      {"variant", variant},
      {"serial_number", identity.serialNumberText},
      {"structure_crc", identity.structureCrcText},
      {"modification_level", identity.modificationLevelText},
      {"vref", identity.vrefText},
      {"ve", identity.veText},
      {"port", std::string(port)},
  };
  std::string line;
  for (const auto& [name, value] : fields) {
    if (!line.empty()) line += ' ';
    line += name;
    line += '=';
    line += reportValue(value);
  }
  return line + "\n";
}

}  // namespace k731
