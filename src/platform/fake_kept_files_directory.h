#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/kept_files_directory.h"

namespace k731 {

/// A kept-files directory in memory, for tests. `failKeep` makes every keep fail with
/// that error number and keep nothing.
class FakeKeptFilesDirectory : public KeptFilesDirectory {
 public:
  std::map<std::string, std::string> files;
  std::optional<int> failKeep;

  const std::string& path() const override { return path_; }
  std::string keepNew(const std::string& name, std::string_view content) override;

 private:
  std::string path_ = "/backups";
};

}  // namespace k731
