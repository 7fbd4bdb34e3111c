#include "cycle/identity_report.h"

#include "cycle/shell_words.h"
#include "platform/terminal_safe_text.h"

#include <utility>
#include <vector>

namespace k731 {


std::string shellValue(std::string_view value) {
  if (isPlainShellText(value)) return std::string(value);
  return singleQuoted(terminalSafeText(value));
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
    line += shellValue(value);
  }
  return line + "\n";
}

}  // namespace k731
