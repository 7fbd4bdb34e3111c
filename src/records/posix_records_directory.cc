#include "records/posix_records_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "records/service_record.h"
#include "platform/operation_error.h"
#include "platform/posix_directory_entries.h"
#include "platform/posix_io.h"

namespace k731 {

namespace {

// flock cannot be waited on in ppoll, so a row waiting for its turn tries again after
// each pause, sleeping in the clock's ppoll where a terminating signal still ends the
// program. Another loader holds the file for one write and one fsync.
constexpr auto kTurnPause = std::chrono::milliseconds(5);

// A file moved aside or replaced under a waiting loader sends it to the new one; only
// something replacing the file on and on would take it round this often.
constexpr int kMostTurns = 100;
// Names for files moved aside, cycles-1.csv to cycles-999.csv.
constexpr int kMostMovedAside = 999;

// The bytes of the file at `offset`, as many as `wanted`; fewer only at its end.
std::string bytesAt(int fd, off_t offset, std::size_t wanted, const std::string& path) {
  std::string bytes(wanted, '\0');
  ssize_t got = retryOnInterrupt([&] { return ::pread(fd, bytes.data(), wanted, offset); });
  if (got < 0) throw fileError(errno, path);
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

off_t sizeOf(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw fileError(errno, path);
  return status.st_size;
}

// What goes before a row so that it begins a line of its own: the header in an empty
// file, nothing after a line end, the LF a CR lacks, or a whole CR LF after a last line
// that has none (a row cut short, or one a spreadsheet or a script wrote).
std::string lineStartAfter(int fd, off_t size, const std::string& path) {
  if (size == 0) return serviceRecordHeader();
  const std::string last = bytesAt(fd, size - 1, 1, path);
  if (last == "\n") return {};
  return last == "\r" ? "\n" : "\r\n";
}

// Gives the file back the length it had before a row that could not be stored whole:
// only this loader's own bytes go. Best effort: the failure that made it necessary is
// what gets reported.
void cutBackTo(int fd, off_t length) {
  if (::ftruncate(fd, length) != 0) return;
}

}  // namespace

PosixRecordsDirectory::PosixRecordsDirectory(std::string path, Clock& clock, RecordsNotice notice)
    : path_(std::move(path)), clock_(clock), notice_(std::move(notice)) {
  directoryFd_ = UniqueFd(
      retryOnInterrupt([&] { return ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!directoryFd_.holds()) throw fileError(errno, path_);
  // A copy written and taken away again: creating, writing and removing files all work.
  const std::string probe = ".k731-probe-" + std::to_string(::getpid());
  ::unlinkat(directoryFd_.get(), probe.c_str(), 0);  // left by a loader killed here, if any
  keepCopy(probe, "\n");
  if (::unlinkat(directoryFd_.get(), probe.c_str(), 0) != 0) throw fileError(errno, pathOf(probe));
  takeTurn();  // an old file moved aside now, while the loader can still say so
}

PosixRecordsDirectory::~PosixRecordsDirectory() = default;

void PosixRecordsDirectory::appendRow(std::string_view row) {
  const UniqueFd file = takeTurn();
  const int fd = file.get();
  const std::string path = pathOf(kCycleRecordsFileName);
  const off_t length = sizeOf(fd, path);

  // One write of the whole text: O_APPEND puts it at the end as one piece.
  const std::string text = lineStartAfter(fd, length, path) + std::string(row);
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

bool PosixRecordsDirectory::keepCopy(const std::string& name, std::string_view content) {
  const std::string path = pathOf(name);
  if (name.empty() || name.find('/') != std::string::npos) {
    throw OperationError(error_number::kInvalidFileName, path + ": not a name in the directory");
  }
  if (!createSyncedFile(directoryFd_.get(), name, content, path)) return false;
  syncDirectory();
  return true;
}

// This loader's turn on cycles.csv: the file at the name, locked, empty or beginning
// with this loader's header. Another loader may have moved the file aside while this
// one waited for the lock, or the file may begin with another header and is moved
// aside now; either way the turn is taken on the file at the name then.
UniqueFd PosixRecordsDirectory::takeTurn() {
  const std::string path = pathOf(kCycleRecordsFileName);
  const std::string header = serviceRecordHeader();
  for (int turn = 0; turn < kMostTurns; ++turn) {
    UniqueFd file = openRecordsFile();
    waitForTurn(file.get());
    if (!isAtItsName(file.get())) continue;
    if (sizeOf(file.get(), path) == 0 || bytesAt(file.get(), 0, header.size(), path) == header) {
      return file;
    }
    moveAside();
  }
  throw OperationError(error_number::kPermissionDenied,
                       path + ": replaced again and again by another program; not written to");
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

// True when the locked file is still the one named cycles.csv: not moved aside or
// replaced while this loader waited for its lock.
bool PosixRecordsDirectory::isAtItsName(int fd) const {
  const std::string path = pathOf(kCycleRecordsFileName);
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd, &locked) != 0) throw fileError(errno, path);
  if (::fstatat(directoryFd_.get(), kCycleRecordsFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw fileError(errno, path);
  }
  return locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

// Called in this loader's turn: the whole file goes to the first free cycles-N.csv,
// with every byte it holds, and the next turn begins a new cycles.csv.
void PosixRecordsDirectory::moveAside() {
  for (int take = 1; take <= kMostMovedAside; ++take) {
    const std::string name = movedAsideRecordsName(take);
    if (!moveAsideTo(name)) continue;
    syncDirectory();
    if (notice_) notice_(movedAsideNotice(pathOf(name)));
    return;
  }
  throw OperationError(error_number::kPathFileAccess,
                       pathOf(kCycleRecordsFileName) + ": no free name to move it aside to");
}

// Loaders only move files aside in their turns, so none takes the name meanwhile.
bool PosixRecordsDirectory::moveAsideTo(const std::string& name) const {
  return renameWithoutReplacing(directoryFd_.get(), kCycleRecordsFileName, name, path_);
}

void PosixRecordsDirectory::syncDirectory() const {
  k731::syncDirectory(directoryFd_.get(), path_);
}

std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock,
                                                       RecordsNotice notice) {
  return std::make_unique<PosixRecordsDirectory>(path, clock, std::move(notice));
}

std::string PosixRecordsDirectory::pathOf(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

}  // namespace k731
