#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace k731 {

/// The records directory named by --records: where every loading cycle that began
/// reading a controller leaves its row, and one that reached the verification copies
/// of its transfer file and report. Abstract so the cycle's records are tested on fakes.
///
/// Several loaders may share the directory: each row is whole and apart from the
/// others, and no row the file holds is ever rewritten, moved within it or cut off.
class RecordsDirectory {
 public:
  virtual ~RecordsDirectory() = default;
  /// Appends `row`, one whole line ending with CR LF, to cycles.csv, after the header
  /// when the file is new. A last line that lacks its line end (a row cut short, or
  /// one a script appended) gets it first, so the new row stands on a line of its own.
  /// A cycles.csv that begins with another header (of an earlier version, or saved by
  /// a spreadsheet) is first moved aside whole, to the free name cycles-N.csv, and a
  /// new file is begun. On return the row is on the disk. Throws OperationError (61
  /// when the disk is full); the file then holds no part of the row.
  virtual void appendRow(std::string_view row) = 0;
  /// Stores `content` as the new file `name` of the directory, on the disk on return.
  /// Returns false, having written nothing, when a file of that name exists already:
  /// an existing file is never replaced. Throws OperationError for any other failure;
  /// no part of the copy is left behind then.
  virtual bool keepCopy(const std::string& name, std::string_view content) = 0;
};

/// Told what the records directory did of its own accord that its owner should hear
/// of: "cycles.csv: its header is not this loader's; moved aside whole to cycles-1.csv".
using RecordsNotice = std::function<void(const std::string& notice)>;

/// The records directory at `path` on this workstation, proven able to take rows and
/// copies (PosixRecordsDirectory on POSIX). An existing cycles.csv with another header
/// is moved aside at once, and `notice` told. `clock` paces the wait for another
/// loader's turn. Throws OperationError when it cannot take them, and the loader
/// refuses to start.
std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock,
                                                       RecordsNotice notice);

/// The name cycles.csv is moved aside to on the `take`-th try (from 1): "cycles-1.csv".
std::string movedAsideRecordsName(int take);
/// The notice of cycles.csv moved aside to `movedTo`.
std::string movedAsideNotice(const std::string& movedTo);

}  // namespace k731
