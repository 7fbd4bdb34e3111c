// Fuzzes the listing item reader over arbitrary listing bytes. Each input is read in
// the four ways the program reads its files: item by item (the transfer file writer),
// header item then number, item, number per record (the listing loader), line by line
// (the read-back) and a mixture of all three. Every way must end with error 62 after at
// most one read per byte, and give the same texts when the NUL bytes are taken out or
// anything is appended after a Ctrl-Z, since both are no part of the listing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/operation_error.h"
#include "fuzz/fuzz_check.h"
#include "listing/listing_item_reader.h"

namespace {

using k731::ListingItemReader;
using k731::OperationError;
using k731::fuzz::check;
using k731::fuzz::fail;

enum class Read { kItem, kNumber, kLine };
enum class Way { kItems, kLoaderRecords, kLines, kMixed };

constexpr Way kWays[] = {Way::kItems, Way::kLoaderRecords, Way::kLines, Way::kMixed};

Read readNumber(Way way, std::size_t index) {
  switch (way) {
    case Way::kItems:
      return Read::kItem;
    case Way::kLoaderRecords:
      if (index == 0) return Read::kItem;
      return (index - 1) % 3 == 1 ? Read::kItem : Read::kNumber;
    case Way::kLines:
      return Read::kLine;
    case Way::kMixed:
      break;
  }
  // A fixed, irregular sequence of the three reads.
  return static_cast<Read>((index * 7 + index / 3) % 3);
}

std::string readOnce(ListingItemReader& reader, Read read) {
  switch (read) {
    case Read::kItem:
      return reader.readListingItem();
    case Read::kNumber:
      return reader.readNumberItem();
    case Read::kLine:
      break;
  }
  return reader.readLine();
}

// What the reader's own rules allow in a text it gives.
void checkText(Read read, const std::string& text) {
  check(text.find('\0') == std::string::npos, "a text holds a NUL byte", text);
  check(text.find('\x1a') == std::string::npos, "a text holds a Ctrl-Z", text);
  if (read == Read::kLine) {
    check(text.find('\r') == std::string::npos, "a line holds a CR", text);
    return;
  }
  // Only a quoted item can hold a comma or a CR, begin with a blank or a tab, or end
  // with a blank (a number item: hold a blank anywhere); and a quoted item never holds
  // a double quote, because the second one ends it.
  bool onlyQuoted = text.find_first_of(",\r") != std::string::npos ||
                    (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ')) ||
                    (read == Read::kNumber && text.find(' ') != std::string::npos);
  check(!onlyQuoted || text.find('"') == std::string::npos,
        "an item read unquoted has a comma, a CR or blanks that the item rules remove", text);
}

struct Reading {
  std::vector<std::string> texts;
  bool operator==(const Reading&) const = default;
};

// Reads until error 62. A read that succeeds takes at least one byte, so there are at
// most as many texts as bytes; one more read than that is a reader that stopped moving.
Reading readAll(std::string_view bytes, Way way) {
  ListingItemReader reader(bytes);
  Reading reading;
  for (std::size_t index = 0; index <= bytes.size(); ++index) {
    bool unread = reader.hasUnreadData();
    Read read = readNumber(way, index);
    std::string text;
    try {
      text = readOnce(reader, read);
    } catch (const OperationError& error) {
      check(error.number() == k731::error_number::kInputPastEnd, "a read failed with an error other than 62",
            bytes);
      check(!reader.hasUnreadData(), "unread data is left after error 62", bytes);
      return reading;
    }
    check(unread, "a text was read after the reader said nothing was left", bytes);
    checkText(read, text);
    reading.texts.push_back(std::move(text));
  }
  fail("the reader gave more texts than the listing has bytes", bytes);
}

std::string withoutNuls(std::string_view bytes) {
  std::string kept;
  for (char byte : bytes) {
    if (byte != '\0') kept += byte;
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = k731::fuzz::asText(data, size);
  std::string_view listing = bytes.substr(0, bytes.find('\x1a'));
  std::string afterCtrlZ = std::string(listing) + '\x1a' + std::string(bytes);
  std::string stripped = withoutNuls(listing);
  for (Way way : kWays) {
    Reading reading = readAll(bytes, way);
    check(readAll(stripped, way) == reading, "taking out the NUL bytes changed the texts", bytes);
    check(readAll(afterCtrlZ, way) == reading, "bytes after a Ctrl-Z changed the texts", bytes);
  }
  return 0;
}
