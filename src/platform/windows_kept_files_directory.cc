#include "platform/kept_files_directory.h"

#include <windows.h>

#include "platform/operation_error.h"
#include "platform/windows_directory_entries.h"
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
    if (!createSyncedFile(partial, content)) {
      throw OperationError(error_number::kPathFileAccess, partial + ": in use by another loader");
    }
    for (int number = 1; number <= kNamesTried; ++number) {
      const std::string candidate = numberedName(name, number);
      try {
        if (renameWithoutReplacing(partial, pathOf(candidate))) return candidate;
      } catch (const OperationError&) {
        DeleteFileA(partial.c_str());
        throw;
      }
    }
    DeleteFileA(partial.c_str());
    throw OperationError(error_number::kPathFileAccess,
                         pathOf(name) + ": no free name (" + std::to_string(kNamesTried) +
                             " taken)");
  }

 private:
  std::string pathOf(const std::string& name) const { return path_ + "\\" + name; }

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
