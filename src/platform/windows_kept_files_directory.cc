#include "platform/kept_files_directory.h"

#include <windows.h>

#include "platform/operation_error.h"
#include "platform/windows_errors.h"

namespace k731 {

namespace {

// Names tried for one file before the folder counts as full of its namesakes.
constexpr int kNamesTried = 100;

class WindowsKeptFilesDirectory : public KeptFilesDirectory {
 public:
  explicit WindowsKeptFilesDirectory(std::string path) : path_(std::move(path)) {
    const DWORD attributes = GetFileAttributesA(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw windowsFileError(GetLastError(), path_);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw OperationError(error_number::kPathNotFound, path_ + ": not a folder");
    }
  }

  const std::string& path() const override { return path_; }

  std::string keepNew(const std::string& name, std::string_view content) override {
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name.front() == '.') {
      throw OperationError(error_number::kInvalidFileName, pathOf(name) + ": not a file name");
    }
    const std::string partial =
        pathOf(".partial-" + std::to_string(GetCurrentProcessId()) + "-" + name);
    DeleteFileA(partial.c_str());  // left by a loader ended here, if any
    writeWhole(partial, content);
    for (int number = 1; number <= kNamesTried; ++number) {
      const std::string candidate = numberedName(name, number);
      // Without MOVEFILE_REPLACE_EXISTING a name already there is never replaced.
      if (MoveFileExA(partial.c_str(), pathOf(candidate).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return candidate;
      }
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
      DeleteFileA(partial.c_str());
      throw windowsFileError(error, pathOf(candidate));
    }
    DeleteFileA(partial.c_str());
    throw OperationError(error_number::kPathFileAccess,
                         pathOf(name) + ": no free name (" + std::to_string(kNamesTried) +
                             " taken)");
  }

 private:
  std::string pathOf(const std::string& name) const { return path_ + "\\" + name; }

  // The file under its temporary name, every byte on the disk.
  static void writeWhole(const std::string& partial, std::string_view content) {
    const HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw windowsFileError(GetLastError(), partial);
    bool written = true;
    while (written && !content.empty()) {
      DWORD part = 0;
      written = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &part,
                          nullptr) &&
                part > 0;
      if (written) content.remove_prefix(part);
    }
    written = written && FlushFileBuffers(file);
    const DWORD error = written ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    if (!written) {
      DeleteFileA(partial.c_str());
      throw windowsFileError(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error, partial);
    }
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<KeptFilesDirectory> openKeptFilesDirectory(const std::string& path) {
  auto directory = std::make_unique<WindowsKeptFilesDirectory>(path);
  const std::string probe = "k731-probe-" + std::to_string(GetCurrentProcessId());
  const std::string kept = directory->keepNew(probe, "\r\n");
  const std::string probePath = path + "\\" + kept;
  if (!DeleteFileA(probePath.c_str())) throw windowsFileError(GetLastError(), probePath);
  return directory;
}

}  // namespace k731
