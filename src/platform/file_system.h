#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace k731 {

/// The largest file the loader reads. Real listings and the transfer files made from
/// them are a few kilobytes; anything near this is not a listing, and refusing it
/// before reading keeps a wrong file from filling the memory or the time of a step.
inline constexpr std::size_t kLargestListingBytes = 16 * 1024 * 1024;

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
  /// The whole content of the file (channel 2). Throws OperationError: 53 when missing;
  /// 75 when it is not a regular file or holds more than kLargestListingBytes.
  virtual std::string readFile(const std::string& name) = 0;
  /// Creates the file anew as a regular file of its own, replacing an earlier one; a
  /// link at the name is replaced, never written through. Throws OperationError.
  virtual std::unique_ptr<OutputFile> createFile(const std::string& name) = 0;
};

}  // namespace k731
