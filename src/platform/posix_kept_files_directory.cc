#include "platform/kept_files_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/operation_error.h"
#include "platform/posix_directory_entries.h"
#include "platform/posix_io.h"
#include "platform/unique_fd.h"

namespace k731 {

namespace {

// Names tried for one file before the directory counts as full of its namesakes.
constexpr int kNamesTried = 100;

class PosixKeptFilesDirectory : public KeptFilesDirectory {
 public:
  explicit PosixKeptFilesDirectory(std::string path) : path_(std::move(path)) {
    directory_ = UniqueFd(retryOnInterrupt(
        [&] { return ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!directory_.holds()) throw fileError(errno, path_);
  }

  const std::string& path() const override { return path_; }

  std::string keepNew(const std::string& name, std::string_view content) override {
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') {
      throw OperationError(error_number::kInvalidFileName, pathOf(name) + ": not a file name");
    }
    const std::string partial = ".partial-" + std::to_string(::getpid()) + "-" + name;
    ::unlinkat(directory_.get(), partial.c_str(), 0);  // left by a loader killed here, if any
    writeWhole(partial, content);
    std::string kept;
    try {
      kept = nameWithoutReplacing(partial, name);
      syncDirectory(directory_.get(), path_);
      return kept;
    } catch (...) {
      // A name that may not survive a power cut is no kept file: it goes as well.
      if (!kept.empty()) ::unlinkat(directory_.get(), kept.c_str(), 0);
      ::unlinkat(directory_.get(), partial.c_str(), 0);
      throw;
    }
  }

 private:
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

  // The file under its temporary name, every byte on the disk.
  void writeWhole(const std::string& partial, std::string_view content) {
    if (!createSyncedFile(directory_.get(), partial, content, pathOf(partial))) {
      throw OperationError(error_number::kPathFileAccess, pathOf(partial) + ": in the way");
    }
  }

  std::string nameWithoutReplacing(const std::string& partial, const std::string& name) {
    for (int number = 1; number <= kNamesTried; ++number) {
      const std::string candidate = numberedName(name, number);
      if (renameWithoutReplacing(directory_.get(), partial, candidate, path_)) return candidate;
    }
    throw OperationError(error_number::kPathFileAccess,
                         pathOf(name) + ": no free name (" + std::to_string(kNamesTried) +
                             " taken)");
  }

  std::string path_;
  UniqueFd directory_;
};

}  // namespace

std::unique_ptr<KeptFilesDirectory> openKeptFilesDirectory(const std::string& path) {
  auto directory = std::make_unique<PosixKeptFilesDirectory>(path);
  const std::string probe = "k731-probe-" + std::to_string(::getpid());
  const std::string kept = directory->keepNew(probe, "\n");
  if (::unlink((path + "/" + kept).c_str()) != 0) throw fileError(errno, path + "/" + kept);
  return directory;
}

}  // namespace k731
