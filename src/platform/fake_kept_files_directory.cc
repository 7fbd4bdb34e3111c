#include "platform/fake_kept_files_directory.h"

#include "platform/operation_error.h"

namespace k731 {

std::string FakeKeptFilesDirectory::keepNew(const std::string& name, std::string_view content) {
  if (failKeep) throw OperationError(*failKeep, path_ + "/" + name + ": cannot be kept");
  for (int number = 1;; ++number) {
    const std::string candidate = numberedName(name, number);
    if (files.count(candidate) == 0) {
      files[candidate] = std::string(content);
      return candidate;
    }
  }
}

}  // namespace k731
