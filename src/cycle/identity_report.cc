#include "cycle/identity_report.h"

#include "platform/terminal_safe_text.h"

#include <utility>
#include <vector>

namespace k731 {

namespace {

bool isPlainCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                             (byte >= '0' && byte <= '9');
  return letterOrDigit || std::string_view("._,:/+=@%-").find(c) != std::string_view::npos;
}

// zsh expands `=name` to the path of a command at the start of an assigned value and
// after each of its colons, as it does a `~`.
bool isPlain(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!isPlainCharacter(value[i])) return false;
    if (value[i] == '=' && (i == 0 || value[i - 1] == ':')) return false;
  }
  return true;
}

}  // namespace

std::string shellValue(std::string_view value) {
  if (isPlain(value)) return std::string(value);
  std::string quoted = "'";
  for (const char c : terminalSafeText(value)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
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
