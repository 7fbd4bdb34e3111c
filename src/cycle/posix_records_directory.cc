#include "cycle/posix_records_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cycle/service_record.h"
#include "platform/operation_error.h"
#include "platform/posix_io.h"

namespace k731 {

namespace {

// flock cannot be waited on in ppoll, so a row waiting for its turn tries again after
// each pause, sleeping in the clock's ppoll where a terminating signal still ends the
// program. Another loader holds the file for one write and one fsync.
constexpr auto kTurnPause = std::chrono::milliseconds(5);

// Everything after the last line end of cycles.csv is a row a loader did not finish
// (killed in the middle of its write, or a power cut). No row is this long, so a longer
// tail is something else, which is refused rather than cut off.
constexpr off_t kLongestTornRow = 64 * 1024;

// The length of the file up to and including its last line end, which is where the
// last whole row ends.
off_t wholeRowsLength(int fd, off_t size, const std::string& path) {
  char buffer[4096];
  off_t end = size;
  while (end > 0 && size - end < kLongestTornRow) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const auto wanted = static_cast<std::size_t>(end - start);
    ssize_t got = retryOnInterrupt([&] { return ::pread(fd, buffer, wanted, start); });
    if (got < 0) throw fileError(errno, path);
    if (static_cast<std::size_t>(got) != wanted) {
      throw OperationError(error_number::kPathFileAccess, path + ": shrank while being read");
    }
    for (std::size_t i = wanted; i-- > 0;) {
      if (buffer[i] == '\n') return start + static_cast<off_t>(i) + 1;
    }
    end = start;
  }
  if (end == 0) return 0;
  throw OperationError(error_number::kPathFileAccess,
                       path + ": does not end with a whole row; not written to");
}

// Gives the file back the length it had before a row that could not be stored whole.
// Best effort: the failure that made it necessary is what gets reported.
void cutBackTo(int fd, off_t length) {
  if (::ftruncate(fd, length) != 0) return;
}

}  // namespace

PosixRecordsDirectory::PosixRecordsDirectory(std::string path, Clock& clock)
    : path_(std::move(path)), clock_(clock) {
  directoryFd_ = UniqueFd(
      retryOnInterrupt([&] { return ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directoryFd_.holds()) throw fileError(errno, path_);
  // A copy written and taken away again: creating, writing and removing files all work.
  const std::string probe = ".k731-probe-" + std::to_string(::getpid());
  ::unlinkat(directoryFd_.get(), probe.c_str(), 0);  // left by a loader killed here, if any
  keepCopy(probe, "\n");
  if (::unlinkat(directoryFd_.get(), probe.c_str(), 0) != 0) throw fileError(errno, pathOf(probe));
  openRecordsFile();
}

PosixRecordsDirectory::~PosixRecordsDirectory() = default;

void PosixRecordsDirectory::appendRow(std::string_view row) {
  const UniqueFd file = openRecordsFile();
  const int fd = file.get();
  const std::string path = pathOf(kCycleRecordsFileName);
  waitForTurn(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw fileError(errno, path);
  const off_t length = wholeRowsLength(fd, status.st_size, path);
  if (length != status.st_size && ::ftruncate(fd, length) != 0) {
    throw fileError(errno, path);  // the new row would be glued onto the torn one
  }

  // One write of the whole text: O_APPEND puts it at the end as one piece.
  const std::string text = (length == 0 ? serviceRecordHeader() : std::string()) + std::string(row);
  ssize_t written = retryOnInterrupt([&] { return ::write(fd, text.data(), text.size()); });
  if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
    // A write that stops short on a regular file has run out of room.
    const int cause = written < 0 ? errno : ENOSPC;
    cutBackTo(fd, length);
    throw fileError(cause, path);
  }
  if (::fsync(fd) != 0) {
    const int cause = errno;
    cutBackTo(fd, length);
    throw fileError(cause, path);
  }
  if (length == 0) syncDirectory();
}  // closing the file ends this loader's turn

void PosixRecordsDirectory::keepCopy(const std::string& name, std::string_view content) {
  const std::string path = pathOf(name);
  if (name.empty() || name.find('/') != std::string::npos) {
    throw OperationError(error_number::kInvalidFileName, path + ": not a name in the directory");
  }
  UniqueFd file(retryOnInterrupt([&] {
    return ::openat(directoryFd_.get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  }));
  if (!file.holds()) throw fileError(errno, path);
  try {
    if (const int error = writeAll(file.get(), content); error != 0) throw fileError(error, path);
    if (::fsync(file.get()) != 0) throw fileError(errno, path);
    // EINTR: the descriptor is closed all the same, and the data was synced before.
    if (file.close() != 0 && errno != EINTR) throw fileError(errno, path);
  } catch (...) {
    ::unlinkat(directoryFd_.get(), name.c_str(), 0);
    throw;
  }
  syncDirectory();
}

// O_NONBLOCK only keeps a FIFO put in the file's place from stalling the open; it is
// refused just after, as everything but a regular file is.
UniqueFd PosixRecordsDirectory::openRecordsFile() const {
  const std::string path = pathOf(kCycleRecordsFileName);
  UniqueFd file(retryOnInterrupt([&] {
    return ::openat(directoryFd_.get(), kCycleRecordsFileName,
                    O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  }));
  if (!file.holds() && errno == ELOOP) {
    throw OperationError(error_number::kPathFileAccess,
                         path + ": a symbolic link; records are not written through links");
  }
  if (!file.holds()) throw fileError(errno, path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw fileError(errno, path);
  if (!S_ISREG(status.st_mode)) {
    throw OperationError(error_number::kPathFileAccess, path + ": not a regular file");
  }
  return file;
}

void PosixRecordsDirectory::waitForTurn(int fd) const {
  const std::string path = pathOf(kCycleRecordsFileName);
  const Clock::TimePoint deadline = clock_.now() + kLockPatience;
  for (;;) {
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return;
    if (errno != EWOULDBLOCK) throw fileError(errno, path);
    const Clock::TimePoint now = clock_.now();
    if (now >= deadline) {
      throw OperationError(error_number::kPermissionDenied,
                           path + ": held by another loader for too long");
    }
    clock_.sleepUntil(std::min(deadline, now + kTurnPause));
  }
}

// A new file's name is only safe from a power cut once its directory is on the disk too.
// File systems that cannot sync a directory say EINVAL; they keep names another way.
void PosixRecordsDirectory::syncDirectory() const {
  if (::fsync(directoryFd_.get()) != 0 && errno != EINVAL) throw fileError(errno, path_);
}

std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock) {
  return std::make_unique<PosixRecordsDirectory>(path, clock);
}

std::string PosixRecordsDirectory::pathOf(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace k731
