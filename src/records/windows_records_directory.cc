// The records directory on Windows: cycles.csv appended under an exclusive lock of the
// file, each row with one WriteFile and flushed before the verdict; copies created anew.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "records/records_directory.h"
#include "records/service_record.h"
#include "platform/operation_error.h"
#include "platform/windows_directory_entries.h"
#include "platform/windows_errors.h"

namespace k731 {

namespace {

constexpr Clock::Duration kLockPatience = std::chrono::seconds(5);
constexpr Clock::Duration kTurnPause = std::chrono::milliseconds(5);
// A file moved aside under a waiting loader sends it to the new one; only something
// replacing the file on and on would take it round this often.
constexpr int kMostTurns = 100;
constexpr int kMostMovedAside = 999;

/// A file handle closed once, when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID_HANDLE_VALUE;
  }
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

// The records file opened for a turn. Every loader shares delete access, so the one
// whose turn it is can move the file aside while others hold it open.
HANDLE openShared(const std::string& path, DWORD access, DWORD creation) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool sameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!GetFileInformationByHandle(one, &first) || !GetFileInformationByHandle(other, &second)) {
    return false;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

class WindowsRecordsDirectory : public RecordsDirectory {
 public:
  WindowsRecordsDirectory(std::string path, Clock& clock, RecordsNotice notice)
      : path_(std::move(path)), clock_(clock), notice_(std::move(notice)) {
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
    FileHandle file = takeTurn();  // an old file moved aside now, while the loader can say so
    unlock(file.get());
  }

  void appendRow(std::string_view row) override {
    const std::string path = pathOf(kCycleRecordsFileName);
    FileHandle file = takeTurn();
    LARGE_INTEGER length{};
    std::string text;
    if (!GetFileSizeEx(file.get(), &length) || !lineStart(file.get(), length, text)) {
      const DWORD code = GetLastError();
      unlock(file.get());
      throw windowsFileError(code, path);
    }
    text += std::string(row);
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

  bool keepCopy(const std::string& name, std::string_view content) override {
    return createSyncedFile(pathOf(name), content);
  }

 private:
  std::string pathOf(std::string_view name) const { return path_ + "\\" + std::string(name); }

  // This loader's turn on cycles.csv, locked: the file at the name, empty or beginning
  // with this loader's header. One moved aside by another loader while this one waited
  // sends it to the new file; one with another header is moved aside now.
  FileHandle takeTurn() {
    const std::string path = pathOf(kCycleRecordsFileName);
    for (int turn = 0; turn < kMostTurns; ++turn) {
      FileHandle file(openShared(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
      if (file.get() == INVALID_HANDLE_VALUE) throw windowsFileError(GetLastError(), path);
      waitForTurn(file.get(), path);
      const int state = stateOf(file.get());
      if (state == kOurs) return file;
      if (state == kOtherHeader) moveAside(path);
      unlock(file.get());
    }
    throw OperationError(error_number::kPermissionDenied,
                         path + ": replaced again and again by another program; not written to");
  }

  static constexpr int kOurs = 0;         // at its name, empty or with this loader's header
  static constexpr int kGone = 1;         // moved aside or replaced meanwhile
  static constexpr int kOtherHeader = 2;  // at its name, beginning otherwise

  int stateOf(HANDLE file) const {
    const std::string path = pathOf(kCycleRecordsFileName);
    FileHandle named(openShared(path, 0, OPEN_EXISTING));
    if (named.get() == INVALID_HANDLE_VALUE || !sameFile(file, named.get())) return kGone;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) throw windowsFileError(GetLastError(), path);
    if (size.QuadPart == 0) return kOurs;
    const std::string header = serviceRecordHeader();
    std::string begins(header.size(), '\0');
    LARGE_INTEGER start{};
    DWORD got = 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, begins.data(), static_cast<DWORD>(begins.size()), &got, nullptr)) {
      throw windowsFileError(GetLastError(), path);
    }
    begins.resize(got);
    return begins == header ? kOurs : kOtherHeader;
  }

  // In this loader's turn: the whole file to the first free cycles-N.csv, never over one.
  void moveAside(const std::string& path) {
    for (int take = 1; take <= kMostMovedAside; ++take) {
      const std::string movedTo = pathOf(movedAsideRecordsName(take));
      if (renameWithoutReplacing(path, movedTo)) {
        if (notice_) notice_(movedAsideNotice(movedTo));
        return;
      }
    }
    throw OperationError(error_number::kPathFileAccess,
                         path + ": no free name to move it aside to");
  }

  // What goes before a row so that it begins a line of its own: the header in an empty
  // file, nothing after a line end, the LF a CR lacks, or a whole CR LF after a last
  // line that has none. False when the file cannot be read.
  static bool lineStart(HANDLE file, LARGE_INTEGER size, std::string& text) {
    if (size.QuadPart == 0) {
      text = serviceRecordHeader();
      return true;
    }
    LARGE_INTEGER last{};
    last.QuadPart = size.QuadPart - 1;
    char byte = 0;
    DWORD got = 0;
    if (!SetFilePointerEx(file, last, nullptr, FILE_BEGIN) ||
        !ReadFile(file, &byte, 1, &got, nullptr)) {
      return false;
    }
    if (byte != '\n') text = byte == '\r' ? "\n" : "\r\n";
    return true;
  }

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
  RecordsNotice notice_;
};

}  // namespace

std::unique_ptr<RecordsDirectory> openRecordsDirectory(const std::string& path, Clock& clock,
                                                       RecordsNotice notice) {
  return std::make_unique<WindowsRecordsDirectory>(path, clock, std::move(notice));
}

}  // namespace k731
