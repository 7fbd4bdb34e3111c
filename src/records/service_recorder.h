#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/records_directory.h"
#include "records/service_record.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/operation_error.h"

namespace k731 {

/// Collects what one loading cycle does and leaves it in the records directory when
/// the cycle ends: copies of the transfer file and report it wrote, then its row. A
/// cycle ended before it began reading the controller leaves nothing. Without
/// --records the cycle runs without a recorder.
class ServiceRecorder {
 public:
  /// `files` are the working directory's files; `clock` measures the cycle's duration;
  /// `now` tells the wall-clock time (localTimeNow in the program); `loaderVersion`
  /// goes into every row, and so does `workstation`, the host name.
  ServiceRecorder(RecordsDirectory& directory, FileSystem& files, Clock& clock,
                  std::function<LocalTime()> now, std::string loaderVersion,
                  std::string workstation = {});
  ServiceRecorder(const ServiceRecorder&) = delete;
  ServiceRecorder& operator=(const ServiceRecorder&) = delete;

  /// The files for the cycle's steps: the working directory's, noting whether this
  /// cycle created the transfer file and the report, so that a file left by an earlier
  /// cycle is never kept as this one's.
  FileSystem& files() { return cycleFiles_; }

  /// A new cycle on `port` begins: the last cycle's values and files are forgotten and
  /// the start time is taken.
  void beginCycle(std::string_view port);
  /// The values of the cycle so far, for the steps to fill in as they learn them.
  ServiceRecord& values() { return record_; }
  /// The controller is being read: from now on the cycle ends with a row.
  void beginReading() { rowDue_ = true; }

  /// Ends the cycle with `outcome` (and the box's `errorNumber`): the end time is
  /// taken; when the cycle created a report, the transfer file and the report are
  /// copied as they are on disk then, each under the first free name; the row is
  /// appended, naming the copies kept or the error of each that could not be; all on
  /// the disk on return. Nothing happens when the cycle did not begin reading or has
  /// ended already. Throws OperationError from the records directory, the row's own
  /// failure before a copy's (a copy that failed still leaves the row); the cycle
  /// counts as ended all the same, so one failure is told once.
  void endCycle(CycleOutcome outcome, int errorNumber = 0);

 private:
  /// The working directory's files, noting the names created.
  class CycleFiles : public FileSystem {
   public:
    explicit CycleFiles(FileSystem& files) : files_(files) {}
    std::string readFile(const std::string& name) override { return files_.readFile(name); }
    std::unique_ptr<OutputFile> createFile(const std::string& name) override {
      auto file = files_.createFile(name);
      created.insert(name);
      return file;
    }
    std::set<std::string> created;

   private:
    FileSystem& files_;
  };

  void keepCopies();
  std::string keepCopy(const std::string& name, std::string_view ending, int& take);

  RecordsDirectory& directory_;
  Clock& clock_;
  std::function<LocalTime()> now_;
  std::string loaderVersion_;
  std::string workstation_;
  Clock::TimePoint startedAt_{};
  std::optional<OperationError> copyFailure_;
  CycleFiles cycleFiles_;
  ServiceRecord record_;
  bool rowDue_ = false;
};

}  // namespace k731
