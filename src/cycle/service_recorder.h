#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "cycle/records_directory.h"
#include "cycle/service_record.h"
#include "platform/file_system.h"

namespace k731 {

/// Collects what one loading cycle does and leaves it in the records directory when
/// the cycle ends: copies of the transfer file and report it wrote, then its row. A
/// cycle ended before the model choice leaves nothing. Without --records the cycle
/// runs without a recorder.
class ServiceRecorder {
 public:
  /// `files` are the working directory's files; `now` tells the wall-clock time
  /// (localTimeNow in the program).
  ServiceRecorder(RecordsDirectory& directory, FileSystem& files, std::function<LocalTime()> now);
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
  /// The model menu is shown: from now on the cycle ends with a row.
  void reachModelChoice() { rowDue_ = true; }

  /// Ends the cycle with `outcome` (and the box's `errorNumber`): the end time is
  /// taken; when the cycle created a report, the transfer file and the report are
  /// copied as they are on disk then; the row is appended; all on the disk on return.
  /// Nothing happens when the cycle did not reach the model choice or has ended
  /// already. Throws OperationError from the records directory; the cycle counts as
  /// ended all the same, so one failure is told once.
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

  void keepCopy(const std::string& name, const std::string& copyName);

  RecordsDirectory& directory_;
  std::function<LocalTime()> now_;
  CycleFiles cycleFiles_;
  ServiceRecord record_;
  bool rowDue_ = false;
};

}  // namespace k731
