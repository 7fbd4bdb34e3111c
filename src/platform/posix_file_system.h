#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace k731 {

/// The real files: names are taken as given, relative to the working directory.
/// Every failure is an OperationError made by fileError() from the OS's errno.
class PosixFileSystem : public FileSystem {
 public:
  /// Reads the whole file. Throws OperationError: 53 when missing, 70 when not
  /// readable, others as fileError() maps them.
  std::string readFile(const std::string& name) override;
  /// Creates or truncates the file (mode 0644 before the umask). Throws
  /// OperationError: 70 when the directory is not writable, 76 when a part of the
  /// path is not a directory, others as fileError() maps them.
  std::unique_ptr<OutputFile> createFile(const std::string& name) override;
};

}  // namespace k731
