#include "platform/working_directory_lock.h"

#include <windows.h>

#include <string>

#include "platform/operation_error.h"
#include "platform/windows_errors.h"

namespace k731 {

namespace {

// The one byte locked: a lock may lie beyond the end of a file, so the file stays empty.
constexpr DWORD kLockedBytes = 1;

// The system drops the lock when the handle closes, by exit or by a process killed
// from the Task Manager alike.
class WindowsWorkingDirectoryLock : public WorkingDirectoryLock {
 public:
  explicit WindowsWorkingDirectoryLock(HANDLE file) : file_(file) {}
  WindowsWorkingDirectoryLock(const WindowsWorkingDirectoryLock&) = delete;
  WindowsWorkingDirectoryLock& operator=(const WindowsWorkingDirectoryLock&) = delete;
  ~WindowsWorkingDirectoryLock() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

OperationError notRegular() {
  return OperationError(error_number::kPathFileAccess,
                        std::string(kLockFileName) + ": not a regular file of its own");
}

// A folder at the name cannot be opened as a file: Windows says only "access denied".
bool isFolder(const char* name) {
  const DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opened at the name itself, never through a link; every other loader may open it too,
// to find the lock taken. Reading is all a lock needs, so a read-only lock file is
// taken as well. INVALID_HANDLE_VALUE where no lock file can be made.
HANDLE openLockFile() {
  HANDLE file = CreateFileA(kLockFileName, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Where no lock file can be made, no loader can write transfer.txt either: the
    // cycle gives its box for that (70) as in any folder that is not writable.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) && !isFolder(kLockFileName)) {
      return file;
    }
    if (error == ERROR_ACCESS_DENIED) throw notRegular();
    throw windowsFileError(error, kLockFileName);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes &
                        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) {
    CloseHandle(file);
    throw notRegular();
  }
  return file;
}

}  // namespace

std::unique_ptr<WorkingDirectoryLock> lockWorkingDirectory() {
  HANDLE file = openLockFile();
  if (file == INVALID_HANDLE_VALUE) return std::make_unique<WindowsWorkingDirectoryLock>(file);
  OVERLAPPED at{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0,
                  &at)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
      throw OperationError(error_number::kFileAlreadyOpen,
                           "another loader is working in this directory (it holds " +
                               std::string(kLockFileName) + ")");
    }
    throw windowsFileError(error, kLockFileName);
  }
  return std::make_unique<WindowsWorkingDirectoryLock>(file);
}

}  // namespace k731
