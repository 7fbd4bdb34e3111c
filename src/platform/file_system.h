#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace k731 {

/// A text file being written (channel 3). Each write goes to the OS at once, so a
/// file that fails half-way keeps every line written before the failure.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  /// Appends the bytes. Throws OperationError (61 when the disk is full).
  virtual void write(std::string_view bytes) = 0;
  /// Closes the file; a second close does nothing. Throws OperationError when the
  /// last data cannot be stored. The destructor closes without throwing.
  virtual void close() = 0;
};

/// The working directory's text files, opened by name. Abstract so readers and
/// writers are tested on in-memory files.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// The whole content of the file (channel 2). Throws OperationError: 53 when missing.
  virtual std::string readFile(const std::string& name) = 0;
  /// Creates the file anew, replacing an earlier one. Throws OperationError.
  virtual std::unique_ptr<OutputFile> createFile(const std::string& name) = 0;
};

}  // namespace k731
