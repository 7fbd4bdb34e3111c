#pragma once

#include <string>
#include <string_view>

#include "records/records_directory.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace k731 {

/// The records directory on a POSIX file system. Loaders sharing the directory take
/// turns through an exclusive flock on cycles.csv, so the header is written once, by
/// whoever finds the file empty, and rows never mix. A loader that moves the file
/// aside does so in its turn, and one that waited meanwhile finds the file it locked
/// gone from the name and takes its turn on the new one. Nothing is written through a
/// symbolic link, and only regular files are written.
class PosixRecordsDirectory : public RecordsDirectory {
 public:
  /// How long a row waits for another loader to finish its own before giving up.
  static constexpr Clock::Duration kLockPatience = std::chrono::seconds(5);

  /// Opens the directory `path` for the run and proves that rows and copies can be
  /// stored there: cycles.csv is created when missing (empty; its header comes with
  /// the first row), moved aside when it begins with another header (`notice` told),
  /// and a probe file is written and removed. Throws OperationError when the directory
  /// cannot be written, and the loader refuses to start: 53 no such directory, 76 not a
  /// directory, 70 not writable, 75 cycles.csv a link or not a regular file, 61 a full
  /// disk. `clock` paces the wait for another loader's turn.
  PosixRecordsDirectory(std::string path, Clock& clock, RecordsNotice notice = {});
  ~PosixRecordsDirectory() override;
  PosixRecordsDirectory(const PosixRecordsDirectory&) = delete;
  PosixRecordsDirectory& operator=(const PosixRecordsDirectory&) = delete;

  /// Throws OperationError 70 when another loader holds the file longer than
  /// kLockPatience.
  void appendRow(std::string_view row) override;
  bool keepCopy(const std::string& name, std::string_view content) override;

 private:
  UniqueFd takeTurn();
  UniqueFd openRecordsFile() const;
  void waitForTurn(int fd) const;
  bool isAtItsName(int fd) const;
  void moveAside();
  bool moveAsideTo(const std::string& name) const;
  void syncDirectory() const;
  std::string pathOf(std::string_view name) const;

  std::string path_;
  Clock& clock_;
  RecordsNotice notice_;
  UniqueFd directoryFd_;
};

}  // namespace k731
