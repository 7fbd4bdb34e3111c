#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "monitor/monitor_commands.h"

namespace k731 {

/// What controller memory holds for the records of a transfer file, read back with "R"
/// commands, as a listing that loads back: the start-address line of the transfer file
/// (the listing's own), then each record's size and name as the transfer file writes
/// them with the value read back, rendered as the verification renders it.
class ListingReadBack {
 public:
  explicit ListingReadBack(std::string startAddressLine);

  /// Adds the record of transfer-file line `recordLine` (without its CR LF) whose value
  /// read back at `address` as `readBack`; `unreadable` when a byte of it gave no
  /// readable reply.
  void add(std::string_view recordLine, unsigned address, std::string_view readBack,
           bool unreadable);
  /// The listing, CR LF after every line. Throws OperationError 25 naming the first
  /// record with a byte that gave no readable reply: such a listing holds a value the
  /// controller may not have, and must not be kept as its own.
  std::string listingText() const;

 private:
  std::string listing_;
  std::string firstUnreadable_;
};

/// Reads every record of the transfer file back from controller memory, from the start
/// address on, one "." per record on the current row (the dots of the loading's kind),
/// and returns what was read, each byte as two readings in a row agree on it (a byte
/// whose readings never agree counts as unreadable). Sends "R" commands only. Throws OperationError as the
/// verification does for a transfer file it cannot read, and link failures.
ListingReadBack readListingBack(FileSystem& files, MonitorCommands& monitor, Console& console);

}  // namespace k731
