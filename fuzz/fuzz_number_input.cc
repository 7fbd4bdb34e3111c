// Fuzzes the reading of the operator's typed answer to the model menu. The answer is
// either no number or one finite number; blanks around it never matter; a text with a
// character no number has is never a number; a plain decimal integer of up to 15
// digits is read exactly; and every number agrees with the C library's reading of the
// same text (a D exponent read as E), which shares none of its code.

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "listing/model_menu.h"

namespace {

using k731::parseNumberInput;
using k731::fuzz::check;

std::string_view withoutBlanks(std::string_view line) {
  std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The C library's reading of the whole text, when it reads all of it as a number: a
// finite one, or an infinity where the number runs out of range upwards (an answer too
// long to be a number is still one, out of the menu's range). Underflow gives nothing.
std::optional<double> libraryReading(std::string_view text) {
  std::string plain(text);
  for (char& character : plain) {
    if (character == 'D' || character == 'd') character = 'E';
  }
  errno = 0;
  char* end = nullptr;
  double number = std::strtod(plain.c_str(), &end);
  if (end != plain.c_str() + plain.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(number)) return number;
  if (errno != 0 || !std::isfinite(number)) return std::nullopt;
  return number;
}

void checkAnswer(std::string_view line) {
  std::optional<double> number = parseNumberInput(line);
  std::string_view text = withoutBlanks(line);
  check(parseNumberInput(" " + std::string(line) + "  ") == number,
        "blanks around the answer changed its number", line);
  if (text.empty()) {
    check(number == 0.0, "an empty answer is not 0", line);
    return;
  }
  if (text.find_first_not_of("+-.0123456789EeDd") != std::string_view::npos) {
    check(!number, "an answer with a character no number has gave a number", line);
    return;
  }
  if (number && !std::isfinite(*number)) {
    std::optional<double> library = libraryReading(text);
    check(library && *library == *number, "an answer gave an infinity that is no overflow", line);
  }
  if (allDigits(text) && text.size() <= 15) {
    check(number == static_cast<double>(std::strtoll(std::string(text).c_str(), nullptr, 10)),
          "a plain integer answer was not read exactly", line);
  }
  // strtod takes forms the answer does not ("1E" as 1, a lone "." never); where both
  // read the whole text, they must agree to the bit.
  std::optional<double> library = libraryReading(text);
  if (number && library) check(*number == *library, "the number differs from the C library's", line);
  check(number || !library, "the answer refused a number the C library reads", line);
  if (number && !library) {
    // Only underflow may make the C library refuse a number the answer accepted.
    check(std::fabs(*number) < 1e-300, "the C library does not read this number", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkAnswer(k731::fuzz::asText(data, size));
  return 0;
}
