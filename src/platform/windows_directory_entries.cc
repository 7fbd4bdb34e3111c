#include "platform/windows_directory_entries.h"

#include <windows.h>

#include "platform/windows_errors.h"

namespace k731 {

namespace {

bool nameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// Every byte of `content` to `file`; false, with the reason in GetLastError, when a write
// failed or the disk took less than it was given.
bool writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD part = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &part, nullptr)) {
      return false;
    }
    if (part == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    content.remove_prefix(part);
  }
  return true;
}

}  // namespace

bool createSyncedFile(const std::string& path, std::string_view content) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (nameTaken(error)) return false;
    throw windowsFileError(error, path);
  }
  const bool written = writeAll(file, content) && FlushFileBuffers(file);
  DWORD error = written ? ERROR_SUCCESS : GetLastError();
  if (!CloseHandle(file) && written) error = GetLastError();
  if (error == ERROR_SUCCESS && written) return true;
  DeleteFileA(path.c_str());
  throw windowsFileError(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error, path);
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  if (nameTaken(error)) return false;
  throw windowsFileError(error, from);
}

}  // namespace k731
