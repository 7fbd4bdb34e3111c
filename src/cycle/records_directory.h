#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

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

/// The records directory at `path` on this workstation, proven able to take rows and
/// copies (PosixRecordsDirectory on POSIX). `clock` paces the wait for another loader's
/// turn. Throws OperationError when it cannot take them, and the loader refuses to start.
std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock);

}  // namespace k731
