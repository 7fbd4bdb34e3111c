#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k731 {

/// One size, name, value record of a parameter listing file or of the transfer file.
struct ListingRecord {
  std::string size;
  std::string name;
  std::string value;
};

/// Reads listing items one after another from the bytes of a parameter listing file
/// or of the transfer file. The file's end is its physical end or the first Ctrl-Z.
class ListingItemReader {
 public:
  explicit ListingItemReader(std::string_view bytes);

  /// The next listing item: blanks skipped, quoted or unquoted, ended by a comma, a CR
  /// (with the LF after it) or the end of the file. Throws OperationError 62 when the
  /// file ends before the item begins.
  std::string readListingItem();
  /// The next item read as a number field: like readListingItem, but an unquoted item
  /// also ends at a blank.
  std::string readNumberItem();
  /// The rest of the current line without its CR LF (for the read-back of whole
  /// lines); throws 62 at the end of the file.
  std::string readLine();
  /// True when the file still has unread data (before its end or Ctrl-Z).
  bool hasUnreadData() const;

 private:
  std::string_view bytes_;  // up to the end of the file (the first Ctrl-Z)
  std::size_t position_ = 0;
};

}  // namespace k731
