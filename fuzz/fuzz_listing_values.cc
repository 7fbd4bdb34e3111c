// Fuzzes the number conversions of the listing loader: the start address of line 1 and
// the size and value of a record. A value fails only with error 6 (out of the signed
// 32-bit range); a size only with 13 (no digits) or 6 (a number other than 0, 1, 2 or
// 4); a start address only with 13 (not wholly a number). The three readings of one
// text must agree with each other, the decimal or &H text of any 32-bit value must
// read back as that value, and a fraction of one half must round to the even
// neighbour.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/operation_error.h"
#include "fuzz/fuzz_check.h"
#include "monitor/listing_loader.h"

namespace {

using k731::OperationError;
using k731::recordSizeFrom;
using k731::recordValueFrom;
using k731::startAddressFrom;
using k731::fuzz::check;

std::optional<std::int32_t> valueOrOutOfRange(std::string_view item) {
  try {
    return recordValueFrom(item);
  } catch (const OperationError& error) {
    check(error.number() == k731::error_number::kNumberTooLarge, "a record value failed with an error other than 6",
          item);
    return std::nullopt;
  }
}

// The size, or the error number it failed with.
struct SizeOutcome {
  std::optional<int> size;
  int error = 0;
};

SizeOutcome sizeOutcome(std::string_view item) {
  try {
    return {recordSizeFrom(item), 0};
  } catch (const OperationError& error) {
    check(error.number() == k731::error_number::kNumberTooLarge ||
              error.number() == k731::error_number::kTypeMismatch,
          "a record size failed with an error other than 6 or 13", item);
    return {std::nullopt, error.number()};
  }
}

std::optional<std::uint16_t> addressOrNotANumber(std::string_view item) {
  try {
    return startAddressFrom(item);
  } catch (const OperationError& error) {
    check(error.number() == k731::error_number::kTypeMismatch,
          "a start address failed with an error other than 13", item);
    return std::nullopt;
  }
}

std::uint16_t addressOf(std::int64_t number) { return static_cast<std::uint16_t>(number & 0xFFFF); }

bool isStoredSize(std::int64_t size) { return size == 0 || size == 1 || size == 2 || size == 4; }

// The size, the value and the start address read the same leading number.
void checkOneText(std::string_view item) {
  std::optional<std::uint16_t> address = addressOrNotANumber(item);
  std::optional<std::int32_t> value = valueOrOutOfRange(item);
  SizeOutcome size = sizeOutcome(item);
  if (size.size) {
    check(isStoredSize(*size.size), "a record size other than 0, 1, 2 or 4", item);
    check(value == *size.size, "the size and the value of one text differ", item);
  }
  if (size.error == k731::error_number::kTypeMismatch) {
    check(value == 0, "a text without digits has a value", item);
    check(!address, "a text without digits is a start address", item);
  }
  if (value && size.error != k731::error_number::kTypeMismatch) {
    check(size.size.has_value() == isStoredSize(*value),
          "a value that is a stored size is refused as a size, or one that is not is taken", item);
  }
  if (value && address) {
    check(*address == addressOf(*value), "the start address is not the value modulo 65536", item);
  }
}

// A text that is a plain decimal integer of up to 18 digits, blanks before it, and
// anything after it but a digit or a decimal point: read exactly, as strtoll reads it.
void checkPlainInteger(std::string_view item) {
  std::size_t at = item.find_first_not_of(' ');
  if (at == std::string_view::npos) return;
  std::size_t digitsAt = at + (item[at] == '-' || item[at] == '+' ? 1 : 0);
  std::size_t end = item.find_first_not_of("0123456789", digitsAt);
  if (end == std::string_view::npos) end = item.size();
  if (end == digitsAt || end - digitsAt > 18 || (end < item.size() && item[end] == '.')) return;
  long long expected = std::strtoll(std::string(item.substr(at, end - at)).c_str(), nullptr, 10);
  std::optional<std::int32_t> value = valueOrOutOfRange(item);
  bool inRange = expected >= std::numeric_limits<std::int32_t>::min() &&
                 expected <= std::numeric_limits<std::int32_t>::max();
  check(value.has_value() == inRange, "a plain integer's range is misjudged", item);
  if (value) check(*value == expected, "a plain integer is read wrongly", item);
  // Only a number with nothing but blanks after it is a start address.
  bool wholly = item.find_first_not_of(' ', end) == std::string_view::npos;
  std::optional<std::uint16_t> address = addressOrNotANumber(item);
  check(address.has_value() == wholly, "a plain integer's start address is misjudged", item);
  if (address) check(*address == addressOf(expected), "a plain integer's start address is wrong", item);
}

std::string decimal(std::int64_t number) { return std::to_string(number); }

std::string hexadecimal(std::uint32_t pattern, bool lowerCase) {
  char text[16];
  std::snprintf(text, sizeof text, lowerCase ? "&h%" PRIx32 : "&H%" PRIX32, pattern);
  return text;
}

// The even neighbour of number + 1/2 away from zero: number itself when its magnitude
// is even, else one further from zero.
std::int64_t halfRoundedToEven(std::int64_t number) {
  if (number % 2 == 0) return number;
  return number < 0 ? number - 1 : number + 1;
}

std::optional<std::int32_t> inValueRange(std::int64_t number) {
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// Every 32-bit value written as the listing files write it comes back unchanged,
// whatever follows it after a blank.
void checkValueTexts(std::int32_t number, std::string_view rest) {
  std::string text = decimal(number);
  check(valueOrOutOfRange(text) == number, "the decimal text of a 32-bit value reads back wrongly", text);
  std::string followed = "  " + text + " " + std::string(rest);
  check(valueOrOutOfRange(followed) == number, "text after a value changed it", followed);
  check(addressOrNotANumber(text) == addressOf(number), "the decimal start address is not modulo 65536", text);

  auto pattern = static_cast<std::uint32_t>(number);
  for (bool lowerCase : {false, true}) {
    std::string hex = hexadecimal(pattern, lowerCase);
    check(addressOrNotANumber(hex) == static_cast<std::uint16_t>(pattern & 0xFFFF), "an &H start address is wrong", hex);
    check(valueOrOutOfRange(hex) == inValueRange(pattern), "an &H value is read wrongly", hex);
  }

  std::string half = text + ".5";
  check(valueOrOutOfRange(half) == inValueRange(halfRoundedToEven(number)), "a half is not rounded to even", half);
  std::string aboveHalf = text + ".5000001";
  std::int64_t away = number < 0 ? std::int64_t{number} - 1 : std::int64_t{number} + 1;
  check(valueOrOutOfRange(aboveHalf) == inValueRange(number == 0 ? 1 : away),
        "a fraction above one half is not rounded away from zero", aboveHalf);
  std::string belowHalf = text + ".4999999";
  check(valueOrOutOfRange(belowHalf) == number, "a fraction below one half is not dropped", belowHalf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view item = k731::fuzz::asText(data, size);
  checkOneText(item);
  checkPlainInteger(item);
  // The first four bytes also make a 32-bit value, so every value gets its turn.
  std::uint32_t pattern = 0;
  if (size > 0) std::memcpy(&pattern, data, size < sizeof pattern ? size : sizeof pattern);
  checkValueTexts(static_cast<std::int32_t>(pattern), item);
  return 0;
}
