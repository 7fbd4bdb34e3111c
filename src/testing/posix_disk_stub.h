#pragma once
// For tests that watch, through the disk stand-in of tests/disk_stub, what reaches the
// disk of one directory, or that have that disk fail as another file system would. The
// stand-in is preloaded into a second run of the test program (posix_preload.h).
// A test target that uses it defines K731_DISK_STUB_PATH.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/posix_preload.h"

namespace k731 {

/// True in the run that has the disk stand-in loaded.
inline bool diskStubPreloaded() { return standInPreloaded("k731_disk_stub_preloaded"); }

/// The current test run again with the disk stand-in preloaded; that run's result.
inline ::testing::AssertionResult passesWithTheDiskStubPreloaded() {
  return passesWithStandInPreloaded(K731_DISK_STUB_PATH, "K731_DISK_STUB_RERUN");
}

/// The disk stand-in pointed at one directory for as long as it lives: its log of the
/// writes and syncs there, and the failures it is to give.
class DiskStubWatch {
 public:
  using Events = std::vector<std::string>;

  /// The stand-in names files by the path the system gives their descriptors.
  explicit DiskStubWatch(const std::string& directory)
      : watched_(std::filesystem::canonical(directory).string()), log_(watched_ + ".disk-log") {
    ::setenv("K731_DISK_STUB_DIRECTORY", watched_.c_str(), 1);
    ::setenv("K731_DISK_STUB_LOG", log_.c_str(), 1);
  }
  ~DiskStubWatch() {
    ::unsetenv("K731_DISK_STUB_DIRECTORY");
    ::unsetenv("K731_DISK_STUB_LOG");
    ::unsetenv("K731_DISK_STUB_FAIL");
    std::filesystem::remove(log_);
  }
  DiskStubWatch(const DiskStubWatch&) = delete;
  DiskStubWatch& operator=(const DiskStubWatch&) = delete;

  /// The failures from now on, as K731_DISK_STUB_FAIL spells them; empty: none.
  void fail(const std::string& failures) {
    if (failures.empty()) {
      ::unsetenv("K731_DISK_STUB_FAIL");
    } else {
      ::setenv("K731_DISK_STUB_FAIL", failures.c_str(), 1);
    }
  }

  /// The log so far, one event a line; emptied.
  Events takeLog() {
    Events events;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) events.push_back(line);
    std::ofstream(log_, std::ios::trunc);
    return events;
  }

 private:
  std::string watched_;
  std::string log_;
};

}  // namespace k731
