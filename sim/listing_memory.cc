#include "listing_memory.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace k731sim {

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

long long numberOf(std::string_view text, int base, std::string_view line) {
  std::size_t used = 0;
  const std::string digits(text);
  long long value = 0;
  try {
    value = std::stoll(digits, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != digits.size()) {
    throw std::invalid_argument("not a number in listing line: " + std::string(line));
  }
  return value;
}

std::uint16_t startAddressOf(std::string_view line) {
  if (line.size() > 2 && (line.substr(0, 2) == "&H" || line.substr(0, 2) == "&h")) {
    return static_cast<std::uint16_t>(numberOf(line.substr(2), 16, line));
  }
  return static_cast<std::uint16_t>(numberOf(line, 10, line));
}

// What the loader makes of one CRC character: a hex digit's value, or the plain code
// arithmetic for any other character.
int crcDigitOf(char character) {
  const int code = static_cast<unsigned char>(character);
  if (character >= 'a' && character <= 'f') return code - 'a' + 10;
  return code > '9' ? code - 55 : code - '0';
}

// The words of two character codes each, first character high, as many as `count`;
// none when the text is shorter than their characters.
void addWords(std::map<int, std::uint32_t>& values, int firstRecord, const std::string& text,
              int count) {
  if (text.size() < static_cast<std::size_t>(2 * count)) return;
  for (int k = 0; k < count; ++k) {
    const auto high = static_cast<unsigned char>(text[static_cast<std::size_t>(2 * k)]);
    const auto low = static_cast<unsigned char>(text[static_cast<std::size_t>(2 * k + 1)]);
    values[firstRecord + k] = 256u * high + low;
  }
}

void addDecimal(std::map<int, std::uint32_t>& values, int record, const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  values[record] = static_cast<std::uint32_t>(std::stoul(text));
}

}  // namespace

std::map<int, std::uint32_t> loadedIdentityValues(const AnsweredIdentity& identity) {
  std::map<int, std::uint32_t> values;
  if (identity.crc.size() >= 4) {
    int crc = 0;
    for (std::size_t i = 0; i < 4; ++i) crc = crc * 16 + crcDigitOf(identity.crc[i]);
    values[2] = static_cast<std::uint32_t>(crc < 0 ? -crc : crc);
  }
  addWords(values, 20, identity.serial, 5);
  addWords(values, 25, identity.modification, 5);
  addDecimal(values, 146, identity.ve);
  addDecimal(values, 147, identity.vref);
  return values;
}

bool holdsIdentityRecords(std::string_view listing) {
  const std::vector<std::string_view> lines = linesOf(listing);
  std::map<int, bool> twoBytes;
  for (const int record : {2, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 146, 147}) twoBytes[record] = false;
  int recordNumber = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("K731 backup of")) break;
    if (lines[i].empty()) continue;
    if (auto identity = twoBytes.find(++recordNumber); identity != twoBytes.end()) {
      identity->second = lines[i].starts_with("2,");
    }
  }
  for (const auto& [record, holds] : twoBytes) {
    if (!holds) return false;
  }
  return true;
}

std::map<std::uint16_t, std::uint8_t> listingMemory(
    std::string_view listing, const std::map<int, std::uint32_t>& recordValues) {
  const std::vector<std::string_view> lines = linesOf(listing);
  if (lines.empty()) throw std::invalid_argument("an empty listing");
  std::uint16_t address = startAddressOf(lines[0]);
  std::map<std::uint16_t, std::uint8_t> memory;
  int recordNumber = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    // A loader's backup ends with the controller it was read from: no record.
    if (line.starts_with("K731 backup of")) break;
    ++recordNumber;
    const std::size_t first = line.find(',');
    const std::size_t last = line.rfind(',');
    if (first == std::string_view::npos || first == last) {
      throw std::invalid_argument("not a size,name,value line: " + std::string(line));
    }
    const long long size = numberOf(line.substr(0, first), 10, line);
    auto value = static_cast<std::uint32_t>(numberOf(line.substr(last + 1), 10, line));
    if (auto given = recordValues.find(recordNumber); given != recordValues.end()) {
      value = given->second;
    }
    if (size != 0 && size != 1 && size != 2 && size != 4) {
      throw std::invalid_argument("a record size other than 0, 1, 2 or 4: " + std::string(line));
    }
    for (long long byte = size - 1; byte >= 0; --byte) {
      memory[address] = static_cast<std::uint8_t>(value >> (8 * byte));
      address = static_cast<std::uint16_t>(address + 1);
    }
  }
  return memory;
}

}  // namespace k731sim
