#pragma once

#include <string>
#include <string_view>

namespace k731 {

/// The records directory named by --records: where every loading cycle that reached
/// the model choice leaves its row, and one that reached the verification copies of
/// its transfer file and report. Abstract so the cycle's records are tested on fakes.
class RecordsDirectory {
 public:
  virtual ~RecordsDirectory() = default;
  /// Appends `row`, one whole line ending with CR LF, to cycles.csv, after the header
  /// when the file is new. On return the row is on the disk, whole and apart from the
  /// rows of any other loader writing to the same directory. Throws OperationError
  /// (61 when the disk is full); the file then holds no part of the row.
  virtual void appendRow(std::string_view row) = 0;
  /// Stores `content` as the new file `name` of the directory, on the disk on return.
  /// An existing file of that name is never replaced. Throws OperationError; no part
  /// of the copy is left behind then.
  virtual void keepCopy(const std::string& name, std::string_view content) = 0;
};

}  // namespace k731
