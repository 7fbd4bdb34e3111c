#include "platform/working_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/operation_error.h"
#include "platform/unique_fd.h"

namespace k731 {

namespace {

// The lock lives as long as its open file description: flock() locks belong to it,
// and the system drops them when the last descriptor closes, by exit or by a kill.
class PosixWorkingDirectoryLock : public WorkingDirectoryLock {
 public:
  explicit PosixWorkingDirectoryLock(UniqueFd file) : file_(std::move(file)) {}

 private:
  UniqueFd file_;
};

// Opened without following a link and without waiting, so neither a link nor a FIFO
// put at the name can take the loader elsewhere or hold its start. Reading is all a
// lock needs, so a lock file another user's loader made is taken as well.
UniqueFd openLockFile() {
  UniqueFd file(::open(kLockFileName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0644));
  if (!file.holds()) {
    if (errno == ELOOP) {
      throw OperationError(error_number::kPathFileAccess,
                           std::string(kLockFileName) + ": a symbolic link, never followed");
    }
    // Where no lock file can be made, no loader can write transfer.txt either: the
    // cycle gives its box for that (70) as in any directory that is not writable.
    if (errno == EACCES || errno == EROFS) return UniqueFd();
    throw fileError(errno, kLockFileName);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw fileError(errno, kLockFileName);
  if (!S_ISREG(info.st_mode)) {
    throw OperationError(error_number::kPathFileAccess,
                         std::string(kLockFileName) + ": not a regular file");
  }
  return file;
}

}  // namespace

std::unique_ptr<WorkingDirectoryLock> lockWorkingDirectory() {
  UniqueFd file = openLockFile();
  if (!file.holds()) return std::make_unique<PosixWorkingDirectoryLock>(std::move(file));
  int result;
  do {
    result = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == EWOULDBLOCK) {
      throw OperationError(error_number::kFileAlreadyOpen,
                           "another loader is working in this directory (it holds " +
                               std::string(kLockFileName) + ")");
    }
    throw fileError(errno, kLockFileName);
  }
  return std::make_unique<PosixWorkingDirectoryLock>(std::move(file));
}

}  // namespace k731
