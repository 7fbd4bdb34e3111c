#include "platform/posix_directory_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/operation_error.h"
#include "platform/posix_io.h"
#include "platform/unique_fd.h"

namespace k731 {

bool createSyncedFile(int directoryFd, const std::string& name, std::string_view content,
                      const std::string& path) {
  UniqueFd file(retryOnInterrupt([&] {
    return ::openat(directoryFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0644);
  }));
  if (!file.holds() && errno == EEXIST) return false;
  // A new name "not found" in a directory that is open: one of the kernel's own (/proc)
  // that takes no files, or one removed meanwhile. "file not found" would name neither.
  if (!file.holds() && errno == ENOENT) {
    throw OperationError(error_number::kPathFileAccess,
                         path + ": no file can be made in this directory");
  }
  if (!file.holds()) throw fileError(errno, path);
  int error = writeAll(file.get(), content);
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  // EINTR: the descriptor is closed all the same, and the data was synced before.
  if (error == 0 && file.close() != 0 && errno != EINTR) error = errno;
  if (error != 0) {
    ::unlinkat(directoryFd, name.c_str(), 0);
    throw fileError(error, path);
  }
  return true;
}

bool renameWithoutReplacing(int directoryFd, const std::string& from, const std::string& to,
                            const std::string& path) {
  const std::string fromPath = path + "/" + from;
  if (::linkat(directoryFd, from.c_str(), directoryFd, to.c_str(), 0) == 0) {
    if (::unlinkat(directoryFd, from.c_str(), 0) != 0) {
      // The second name goes again, so the file is not left under two: rows appended at
      // one name would land in the other.
      const int cause = errno;
      ::unlinkat(directoryFd, to.c_str(), 0);
      throw fileError(cause, fromPath);
    }
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) throw fileError(errno, fromPath);
  struct stat existing {};
  if (::fstatat(directoryFd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) throw fileError(errno, path + "/" + to);
  if (::renameat(directoryFd, from.c_str(), directoryFd, to.c_str()) != 0) {
    throw fileError(errno, fromPath);
  }
  return true;
}

void syncDirectory(int directoryFd, const std::string& path) {
  if (::fsync(directoryFd) != 0 && errno != EINVAL) throw fileError(errno, path);
}

}  // namespace k731
