// The records directory on Windows: cycles.csv appended under an exclusive lock of the
// file, each row with one WriteFile and flushed before the verdict; copies created anew.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "cycle/records_directory.h"
#include "cycle/service_record.h"
#include "platform/operation_error.h"
#include "platform/windows_errors.h"

namespace k731 {

namespace {

constexpr Clock::Duration kLockPatience = std::chrono::seconds(5);
constexpr Clock::Duration kTurnPause = std::chrono::milliseconds(5);

/// A file handle closed once, when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() { close(); }
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class WindowsRecordsDirectory : public RecordsDirectory {
 public:
  WindowsRecordsDirectory(std::string path, Clock& clock) : path_(std::move(path)), clock_(clock) {
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw windowsFileError(GetLastError(), path_);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw OperationError(error_number::kPathNotFound, path_ + ": not a directory");
    }
    // Proven now, not at the first verdict: a copy can be made and removed.
    const std::string probe = ".k731-probe-" + std::to_string(GetCurrentProcessId());
    DeleteFileA(pathOf(probe).c_str());  // left by a loader killed here, if any
    keepCopy(probe, "\r\n");
    if (!DeleteFileA(pathOf(probe).c_str())) throw windowsFileError(GetLastError(), pathOf(probe));
  }

  void appendRow(std::string_view row) override {
    const std::string path = pathOf(kCycleRecordsFileName);
    FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw windowsFileError(GetLastError(), path);
    waitForTurn(file.get(), path);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.get(), &length)) {
      const DWORD code = GetLastError();
      unlock(file.get());
      throw windowsFileError(code, path);
    }
    const std::string text =
        (length.QuadPart == 0 ? serviceRecordHeader() : std::string()) + std::string(row);
    LARGE_INTEGER end{};
    const bool written = SetFilePointerEx(file.get(), end, nullptr, FILE_END) &&
                         writeWhole(file.get(), text) && FlushFileBuffers(file.get());
    const DWORD code = written ? ERROR_SUCCESS : GetLastError();
    if (!written) {
      // No part of a row may stay: the file goes back to its length before.
      SetFilePointerEx(file.get(), length, nullptr, FILE_BEGIN);
      SetEndOfFile(file.get());
    }
    unlock(file.get());
    if (!written) throw windowsFileError(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code, path);
  }

  void keepCopy(const std::string& name, std::string_view content) override {
    const std::string path = pathOf(name);
    FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw windowsFileError(GetLastError(), path);
    if (!writeWhole(file.get(), content) || !FlushFileBuffers(file.get())) {
      const DWORD code = GetLastError();
      file.close();
      DeleteFileA(path.c_str());
      throw windowsFileError(code == ERROR_SUCCESS ? ERROR_DISK_FULL : code, path);
    }
  }

 private:
  std::string pathOf(std::string_view name) const { return path_ + "\\" + std::string(name); }

  /// One WriteFile for the whole text; false when it failed or wrote less.
  static bool writeWhole(HANDLE file, std::string_view text) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return false;
    if (written != text.size()) SetLastError(ERROR_DISK_FULL);
    return written == text.size();
  }

  static void unlock(HANDLE file) {
    OVERLAPPED whole{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  }

  // Another loader's row is being written: wait for its lock, a bounded while.
  void waitForTurn(HANDLE file, const std::string& path) const {
    const Clock::TimePoint deadline = clock_.now() + kLockPatience;
    for (;;) {
      OVERLAPPED whole{};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        return;
      }
      const DWORD code = GetLastError();
      if (code != ERROR_LOCK_VIOLATION) throw windowsFileError(code, path);
      const Clock::TimePoint now = clock_.now();
      if (now >= deadline) {
        throw OperationError(error_number::kPermissionDenied,
                             path + ": held by another loader for too long");
      }
      clock_.sleepUntil(std::min(deadline, now + kTurnPause));
    }
  }

  std::string path_;
  Clock& clock_;
};

}  // namespace

std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock) {
  return std::make_unique<WindowsRecordsDirectory>(path, clock);
}

}  // namespace k731
