#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k731 {

class OperationError;

/// One size, name, value record of a parameter listing file or of the transfer file.
struct ListingRecord {
  std::string size;
  std::string name;
  std::string value;
};

/// Reads listing items one after another from the bytes of a parameter listing file
/// or of the transfer file. The file's end is its physical end or the first Ctrl-Z;
/// NUL bytes are dropped wherever they stand.
class ListingItemReader {
 public:
  /// `fileName` names the file the bytes came from in the diagnostic of 62.
  explicit ListingItemReader(std::string_view bytes, std::string_view fileName = {});

  /// The next listing item: blanks skipped, quoted or unquoted, ended by a comma, a CR
  /// (with the LF after it) or the end of the file. Throws OperationError 62 when the
  /// file ends before the item begins.
  std::string readListingItem();
  /// The next item read as a number field: like readListingItem, but an unquoted item
  /// also ends at a blank; blanks after it are skipped, then one comma or one CR (with
  /// its LF) is consumed when it stands there.
  std::string readNumberItem();
  /// The rest of the current line without its CR LF (for the read-back of whole
  /// lines); throws 62 at the end of the file.
  std::string readLine();
  /// True when the file still has unread data (before its end or Ctrl-Z).
  bool hasUnreadData() const;
  /// Where the next byte to read stands (NUL bytes passed over), so two readings of the
  /// same bytes can tell whether they stopped at the same place.
  std::size_t offset() const;

 private:
  enum class ItemEnd { kCommaOrLine, kCommaLineOrBlank };

  std::string readItem(ItemEnd end);
  std::string readQuotedItem();
  std::string readUnquotedItem(ItemEnd end);
  /// After a quoted item or a blank-ended number: blanks, then one comma or one CR
  /// (with the LF after it) when it stands there.
  void skipSeparatorAfterItem();
  /// True at the end of the file; moves past NUL bytes first, which never count.
  bool atEnd();
  char take();
  bool takeIf(char expected);
  OperationError endOfFile() const;

  // A copy up to the end of the file (the first Ctrl-Z), so a reader made from a
  // file's bytes returned by value never outlives them.
  std::string bytes_;
  std::string fileName_;
  std::size_t position_ = 0;
};

}  // namespace k731
