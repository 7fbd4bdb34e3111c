#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace k731 {

/// What a check of a listing file found, judged as a loading cycle judges the
/// transfer file it makes of it.
struct ListingCheck {
  /// One line per problem, in line order: "line N, record NAME: " (the record left
  /// out on line 1 and where no name was read), the box's number and meaning, and what
  /// is wrong. A listing that cannot be read or ends too soon gives one line, without
  /// a line number.
  std::vector<std::string> problems;
  /// "FILE: would load: R records, B bytes at SSSS to EEEE", or "FILE: would not load:
  /// N problems in R records".
  std::string summary;
  bool wouldLoad() const { return problems.empty(); }
};

/// Checks `listingName` with no controller: reads it from `files`, makes the transfer
/// text a cycle would make of it in memory (the 13 records a cycle fills from the
/// controller's identity hold 0 here, as the controller's own values are not known),
/// and judges every line of it as the transfer check before a load does. Writes no
/// file and opens no port.
ListingCheck checkListing(FileSystem& files, const std::string& listingName);

}  // namespace k731
