#include "monitor/listing_loader.h"

#include "console/console.h"

#include <limits>

#include "platform/hex.h"
#include "platform/operation_error.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"

namespace k731 {

namespace {

// A leading number as the transfer file holds it, reduced to what the conversions
// need: its sign, its rounded magnitude while that stays below 2^33, and the
// magnitude modulo 65536, which stays exact however long the digits run.
struct LeadingNumber {
  static constexpr std::uint64_t kMagnitudeCap = std::uint64_t{1} << 33;

  bool negative = false;
  bool beyondCap = false;
  std::uint64_t magnitude = 0;
  std::uint32_t low16 = 0;
  std::size_t digits = 0;  // of the integer part and the fraction together
  std::size_t end = 0;     // where the number stops in its text

  void add(unsigned base, unsigned digit) {
    low16 = (low16 * base + digit) & 0xFFFFu;
    if (beyondCap) return;
    magnitude = magnitude * base + digit;
    beyondCap = magnitude >= kMagnitudeCap;
  }
  void addOne() {
    low16 = (low16 + 1) & 0xFFFFu;
    if (beyondCap) return;
    ++magnitude;
    beyondCap = magnitude >= kMagnitudeCap;
  }
  bool odd() const { return (low16 & 1u) != 0; }
};

}  // namespace

std::string shownTransferText(std::string_view text) {
  constexpr std::size_t kShownBytes = 40;
  std::string shown = "\"";
  for (unsigned char byte : text.substr(0, kShownBytes)) {
    if (byte >= 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x" + hexDigits(byte, 2);
    }
  }
  shown += text.size() > kShownBytes ? "\"..." : "\"";
  return shown;
}

namespace {

int digitValue(char c, unsigned base) {
  int value = hexDigitValue(c);
  return value < static_cast<int>(base) ? value : -1;
}

bool isHexPrefix(std::string_view text) {
  return text.size() >= 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h');
}

std::size_t decimalDigits(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && digitValue(text[digits], 10) >= 0) ++digits;
  return digits;
}

// Round half to even: a fraction above one half rounds up, one of exactly one half
// only when the integer part is odd. `fraction` holds digits only.
bool fractionRoundsUp(std::string_view fraction, bool integerOdd) {
  if (fraction.empty() || fraction[0] < '5') return false;
  if (fraction[0] > '5') return true;
  bool aboveHalf = fraction.substr(1).find_first_not_of('0') != std::string_view::npos;
  return aboveHalf || integerOdd;
}

LeadingNumber leadingNumber(std::string_view text) {
  LeadingNumber number;
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return number;
  if (text[at] == '-' || text[at] == '+') number.negative = text[at++] == '-';
  unsigned base = 10;
  if (isHexPrefix(text.substr(at))) {
    base = 16;
    at += 2;
  }
  for (; at < text.size() && digitValue(text[at], base) >= 0; ++at) {
    number.add(base, static_cast<unsigned>(digitValue(text[at], base)));
    ++number.digits;
  }
  if (base == 10 && at < text.size() && text[at] == '.') {
    std::string_view fraction = text.substr(at + 1, decimalDigits(text.substr(at + 1)));
    if (fractionRoundsUp(fraction, number.odd())) number.addOne();
    number.digits += fraction.size();
    at += 1 + fraction.size();
  }
  number.end = at;
  return number;
}

// The number as a signed integer when it lies in minimum..maximum, else error 6.
std::int64_t numberWithin(std::string_view item, std::int64_t minimum, std::int64_t maximum) {
  LeadingNumber number = leadingNumber(item);
  if (!number.beyondCap) {
    std::int64_t value = static_cast<std::int64_t>(number.magnitude);
    if (number.negative) value = -value;
    if (value >= minimum && value <= maximum) return value;
  }
  throw OperationError(error_number::kNumberTooLarge,
                       "number out of range in the transfer file: " + shownTransferText(item));
}

}  // namespace

std::string storedBytes(int size, std::int32_t value) {
  std::uint32_t pattern = static_cast<std::uint32_t>(value);
  std::string bytes;
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((pattern >> shift) & 0xFFu);
  }
  return bytes;
}

std::uint16_t startAddressFrom(std::string_view item) {
  LeadingNumber number = leadingNumber(item);
  // A header that is no number (a byte order mark, a title, a file in another
  // encoding) would load every record at 0000 and read the same wrong bytes back.
  bool onlyBlanksAfter =
      item.find_first_not_of(' ', number.end) == std::string_view::npos;
  if (number.digits == 0 || !onlyBlanksAfter) {
    throw OperationError(error_number::kTypeMismatch,
                         "the start address is not a number: " + shownTransferText(item));
  }
  std::uint32_t address = number.negative ? (0x10000u - number.low16) : number.low16;
  return static_cast<std::uint16_t>(address & 0xFFFFu);
}

std::int32_t recordValueFrom(std::string_view item) {
  return static_cast<std::int32_t>(numberWithin(item, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

int recordSizeFrom(std::string_view item) {
  if (leadingNumber(item).digits == 0) {
    throw OperationError(error_number::kTypeMismatch,
                         "the record size is not a number: " + shownTransferText(item));
  }
  // Within 16 bits first, so a size of many digits is "out of range" like the others.
  int size = static_cast<int>(numberWithin(item, -32768, 32767));
  if (size != 0 && size != 1 && size != 2 && size != 4) {
    throw OperationError(error_number::kNumberTooLarge,
                         "record size " + std::to_string(size) + " is not 0, 1, 2 or 4");
  }
  return size;
}

std::uint16_t readLoadStartAddress(ListingItemReader& transfer) {
  return startAddressFrom(transfer.readListingItem());
}

RecordToLoad readRecordToLoad(ListingItemReader& transfer, std::string& name) {
  RecordToLoad record;
  record.size = recordSizeFrom(transfer.readNumberItem());
  name = transfer.readListingItem();
  record.value = recordValueFrom(transfer.readNumberItem());
  return record;
}

LoadOutcome loadListing(FileSystem& files, MonitorCommands& monitor, Console& console,
                        std::string& lastLoadedName,
                        const std::function<void(int recordsLoaded)>& afterRecord) {
  const std::string transfer = files.readFile(kTransferFileName);
  ListingItemReader reader(transfer, kTransferFileName);
  unsigned address = readLoadStartAddress(reader);
  LoadOutcome outcome;
  // The abort reply is looked at only between records: a record once begun is sent
  // whole, and the reply to the "C" command decides before the first one.
  while (reader.hasUnreadData()) {
    if (monitor.lastReply() == std::string(1, kAbortReply)) {
      outcome.stoppedOnAbortReply = true;
      break;
    }
    RecordToLoad record = readRecordToLoad(reader, lastLoadedName);
    console.write(".");
    for (char byte : storedBytes(record.size, record.value)) {
      monitor.writeByte(address, static_cast<unsigned char>(byte));
      address = (address + 1) & 0xFFFFu;
    }
    ++outcome.recordsLoaded;
    if (afterRecord) afterRecord(outcome.recordsLoaded);
  }
  return outcome;
}

}  // namespace k731

namespace k731 {

std::string lastRecordName(std::string_view transfer) {
  ListingItemReader reader(transfer, kTransferFileName);
  readLoadStartAddress(reader);
  std::string name;
  while (reader.hasUnreadData()) readRecordToLoad(reader, name);
  return name;
}

}  // namespace k731
