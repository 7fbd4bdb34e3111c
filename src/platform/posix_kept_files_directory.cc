#include "platform/kept_files_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/operation_error.h"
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
    try {
      const std::string kept = nameWithoutReplacing(partial, name);
      syncDirectory();
      return kept;
    } catch (...) {
      ::unlinkat(directory_.get(), partial.c_str(), 0);
      throw;
    }
  }

 private:
  std::string pathOf(const std::string& name) const { return path_ + "/" + name; }

  // The file under its temporary name, every byte on the disk.
  void writeWhole(const std::string& partial, std::string_view content) {
    UniqueFd file(retryOnInterrupt([&] {
      return ::openat(directory_.get(), partial.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    }));
    if (!file.holds()) throw fileError(errno, pathOf(partial));
    int error = writeAll(file.get(), content);
    if (error == 0 && ::fsync(file.get()) != 0) error = errno;
    if (error == 0 && file.close() != 0 && errno != EINTR) error = errno;
    if (error != 0) {
      ::unlinkat(directory_.get(), partial.c_str(), 0);
      throw fileError(error, pathOf(partial));
    }
  }

  // A hard link gives the whole file its name only where no file of that name is, in
  // one step; the temporary name goes after. File systems without hard links (FAT on a
  // USB stick) rename instead, after a look that the name is free.
  std::string nameWithoutReplacing(const std::string& partial, const std::string& name) {
    for (int number = 1; number <= kNamesTried; ++number) {
      const std::string candidate = numberedName(name, number);
      if (::linkat(directory_.get(), partial.c_str(), directory_.get(), candidate.c_str(), 0) == 0) {
        ::unlinkat(directory_.get(), partial.c_str(), 0);
        return candidate;
      }
      if (errno == EEXIST) continue;
      if (errno != EPERM && errno != EOPNOTSUPP) throw fileError(errno, pathOf(candidate));
      struct stat info {};
      if (::fstatat(directory_.get(), candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(directory_.get(), partial.c_str(), directory_.get(), candidate.c_str()) != 0) {
        throw fileError(errno, pathOf(candidate));
      }
      return candidate;
    }
    throw OperationError(error_number::kPathFileAccess,
                         pathOf(name) + ": no free name (" + std::to_string(kNamesTried) +
                             " taken)");
  }

  // A new name is only safe from a power cut once its directory is on the disk too.
  // File systems that cannot sync a directory say EINVAL; they keep names another way.
  void syncDirectory() const {
    if (::fsync(directory_.get()) != 0 && errno != EINVAL) throw fileError(errno, path_);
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
