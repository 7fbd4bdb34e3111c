#include "listing/model_menu.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "console/console.h"
#include "platform/operation_error.h"

namespace k731 {

namespace {

constexpr char kEnter = '\r';
constexpr char kBackspace = '\x08';  // the console gives DEL as Backspace too

bool isDigit(char character) { return character >= '0' && character <= '9'; }

// A key that puts a character into the line: one byte, not a control code.
bool isTypedCharacter(std::string_view key) {
  if (key.size() != 1) return false;
  auto code = static_cast<unsigned char>(key[0]);
  return code >= 32 && code != 127;
}

// Takes the last typed character off the screen: the cell before the cursor (the
// end of the previous row when the cursor stands at column 1) becomes a blank.
void eraseLastCharacter(Console& console) {
  int row = console.cursorRow();
  int column = console.cursorColumn() - 1;
  if (column < 1) {
    --row;
    column = Console::kColumns;
  }
  console.locate(row, column);
  console.write(" ");
  console.locate(row, column);
}

// One line typed by the operator, echoed as typed; keys without a character
// (NUL and a scan code) and other control keys are ignored.
std::string readTypedLine(Console& console) {
  std::string line;
  for (;;) {
    std::string key = console.waitForTypedKey();
    if (key.size() == 1 && key[0] == kEnter) break;
    if (key.size() == 1 && key[0] == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        eraseLastCharacter(console);
      }
    } else if (isTypedCharacter(key)) {
      line += key;
      console.write(key);
    }
  }
  console.writeLine("");
  return line;
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Moves past the digits at `position`; returns how many there were.
std::size_t skipDigits(std::string_view text, std::size_t& position) {
  std::size_t start = position;
  while (position < text.size() && isDigit(text[position])) ++position;
  return position - start;
}

// True when all of `text` is [sign] digits [. digits] [E|D [sign] digits], with at
// least one digit before the exponent.
bool isNumberText(std::string_view text) {
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  std::size_t mantissaDigits = skipDigits(text, position);
  if (position < text.size() && text[position] == '.') {
    ++position;
    mantissaDigits += skipDigits(text, position);
  }
  if (mantissaDigits == 0) return false;
  if (position < text.size() && std::string_view("EeDd").find(text[position]) != std::string_view::npos) {
    ++position;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
    if (skipDigits(text, position) == 0) return false;
  }
  return position == text.size();
}

// The exponent after E of number text, saturating: it may have any number of digits.
long long exponentOf(std::string_view exponent) {
  constexpr long long kLimit = 1'000'000'000;
  const bool negative = !exponent.empty() && exponent.front() == '-';
  if (!exponent.empty() && (negative || exponent.front() == '+')) exponent.remove_prefix(1);
  long long number = 0;
  for (char digit : exponent) number = std::min(kLimit, number * 10 + (digit - '0'));
  return negative ? -number : number;
}

// The power of ten of the first significant digit of digits with an optional point
// ("120" 2, "0.05" -2); nullopt when every digit is zero.
std::optional<long long> leadingPlace(std::string_view mantissa) {
  const auto point = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return std::nullopt;
  const auto at = static_cast<long long>(first);
  return at < point ? point - at - 1 : point - at;
}

// The value of number text too large or too small for a double: infinity with its sign
// when too large, else zero. Either way it stays a number, and neither choice.
double beyondRange(std::string_view text) {
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t exponentAt = std::min(text.find_first_of("eE"), text.size());
  const std::optional<long long> place = leadingPlace(text.substr(0, exponentAt));
  const long long exponent = exponentAt < text.size() ? exponentOf(text.substr(exponentAt + 1)) : 0;
  if (!place || *place + exponent < 0) return negative ? -0.0 : 0.0;
  return negative ? -HUGE_VAL : HUGE_VAL;
}

void showMenu(Console& console, std::string_view question) {
  console.writeLine(question);
  console.writeLine("[1] MX40");
  console.writeLine("[2] MX180");
}

}  // namespace

int chooseModel(Console& console, std::string_view question) {
  double choice = 0;
  while (choice != 1 && choice != 2) {
    showMenu(console, question);
    choice = inputNumber(console, kChoicePrompt);
  }
  return static_cast<int>(choice);
}

int answerModel(Console& console, int choice, std::string_view question) {
  if (choice != 1 && choice != 2) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "model " + std::to_string(choice) + ": 1 or 2");
  }
  showMenu(console, question);
  console.write(std::string(kChoicePrompt) + "? ");
  console.write(std::to_string(choice));
  console.writeLine("");
  return choice;
}

double inputNumber(Console& console, std::string_view prompt) {
  for (;;) {
    console.write(std::string(prompt) + "? ");
    std::optional<double> number = parseNumberInput(readTypedLine(console));
    if (number) return *number;
    console.writeLine("Redo from start");
  }
}

std::optional<double> parseNumberInput(std::string_view line) {
  std::string_view text = trimBlanks(line);
  if (text.empty()) return 0.0;
  if (!isNumberText(text)) return std::nullopt;
  // from_chars knows neither a leading plus nor the D exponent.
  std::string plain(text.front() == '+' ? text.substr(1) : text);
  for (char& character : plain) {
    if (character == 'D' || character == 'd') character = 'e';
  }
  double number = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), number);
  if (error == std::errc::result_out_of_range) return beyondRange(plain);
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return number;
}

}  // namespace k731
