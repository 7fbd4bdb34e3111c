#include "cycle/shell_words.h"

namespace k731 {

namespace {

bool isPlainCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                             (byte >= '0' && byte <= '9');
  return letterOrDigit || std::string_view("._,:/+=@%-").find(c) != std::string_view::npos;
}

}  // namespace

bool isPlainShellText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isPlainCharacter(text[i])) return false;
    if (text[i] == '=' && (i == 0 || text[i - 1] == ':')) return false;
  }
  return true;
}

std::string singleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace k731
