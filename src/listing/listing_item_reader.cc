#include "listing/listing_item_reader.h"

#include "platform/operation_error.h"

namespace k731 {

namespace {

constexpr char kBlank = ' ';
constexpr char kTab = '\t';
constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFileMark = '\x1a';  // Ctrl-Z

bool hasLoneLineFeed(std::string_view bytes) {
  for (std::size_t at = bytes.find(kLf); at != std::string_view::npos; at = bytes.find(kLf, at + 1)) {
    if (at == 0 || bytes[at - 1] != kCr) return true;
  }
  return false;
}

}  // namespace

ListingItemReader::ListingItemReader(std::string_view bytes, std::string_view fileName)
    : bytes_(bytes.substr(0, bytes.find(kEndOfFileMark))), fileName_(fileName) {}

std::string ListingItemReader::readListingItem() { return readItem(ItemEnd::kCommaOrLine); }

std::string ListingItemReader::readNumberItem() { return readItem(ItemEnd::kCommaLineOrBlank); }

std::string ListingItemReader::readLine() {
  if (atEnd()) throw endOfFile();
  std::string line;
  while (!atEnd()) {
    char character = take();
    if (character == kCr) {
      takeIf(kLf);
      break;
    }
    line += character;
  }
  return line;
}

bool ListingItemReader::hasUnreadData() const {
  return bytes_.find_first_not_of(kNul, position_) != std::string::npos;
}

std::size_t ListingItemReader::offset() const {
  std::size_t next = bytes_.find_first_not_of(kNul, position_);
  return next == std::string::npos ? bytes_.size() : next;
}

std::string ListingItemReader::readItem(ItemEnd end) {
  while (takeIf(kBlank)) {
  }
  if (atEnd()) throw endOfFile();
  if (takeIf(kQuote)) return readQuotedItem();
  return readUnquotedItem(end);
}

std::string ListingItemReader::readQuotedItem() {
  std::string item;
  while (!atEnd()) {
    char character = take();
    if (character == kQuote) {
      skipSeparatorAfterItem();
      break;
    }
    item += character;
  }
  return item;
}

std::string ListingItemReader::readUnquotedItem(ItemEnd end) {
  std::string item;
  while (!atEnd()) {
    char character = take();
    if (character == kComma) break;
    if (character == kCr) {
      takeIf(kLf);
      break;
    }
    if (character == kLf) {
      // A lone LF is no line end here: it vanishes, and so does a CR right after it.
      takeIf(kCr);
      continue;
    }
    // Leading white space of the value is dropped: tabs, and blanks after a tab.
    if (item.empty() && (character == kTab || character == kBlank)) continue;
    if (character == kBlank && end == ItemEnd::kCommaLineOrBlank) {
      skipSeparatorAfterItem();
      break;
    }
    item += character;
  }
  item.erase(item.find_last_not_of(kBlank) + 1);
  return item;
}

void ListingItemReader::skipSeparatorAfterItem() {
  while (takeIf(kBlank)) {
  }
  if (takeIf(kComma)) return;
  if (takeIf(kCr)) takeIf(kLf);
}

bool ListingItemReader::atEnd() {
  while (position_ < bytes_.size() && bytes_[position_] == kNul) ++position_;
  return position_ == bytes_.size();
}

char ListingItemReader::take() { return bytes_[position_++]; }

bool ListingItemReader::takeIf(char expected) {
  if (atEnd() || bytes_[position_] != expected) return false;
  ++position_;
  return true;
}

// A file saved with LF alone ends its lines where this reader sees none, and so seems
// to end early: that is said first, as it is what to put right (the name would push
// it off the status row).
OperationError ListingItemReader::endOfFile() const {
  if (hasLoneLineFeed(bytes_)) {
    return OperationError(error_number::kInputPastEnd, "line ends are LF; the listing needs CR LF");
  }
  return OperationError(error_number::kInputPastEnd,
                        (fileName_.empty() ? "" : fileName_ + ": ") + "ends after " +
                            std::to_string(position_) + " bytes");
}

}  // namespace k731
