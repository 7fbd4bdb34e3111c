#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace k731 {

/// Files in memory, for tests. `diskSpace` makes a small disk: a write that would pass
/// it stores what fits and fails with 61, as a full disk does. `failCreate` makes a
/// create fail with the given error number (70 for a read-only directory).
class InMemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::optional<std::size_t> diskSpace;
  std::optional<int> failCreate;
  std::map<std::string, int> reads;  ///< how often each file was read

  std::string readFile(const std::string& name) override;
  std::unique_ptr<OutputFile> createFile(const std::string& name) override;
  /// Bytes in all files together.
  std::size_t used() const;
};

}  // namespace k731
