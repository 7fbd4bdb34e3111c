#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/unique_fd.h"

namespace k731 {

/// The real files: names are taken as given, relative to the working directory.
/// Every failure is an OperationError made by fileError() from the OS's errno, or 75
/// with its cause for a name that is no regular file. No call blocks on what stands
/// at a name (a FIFO, a terminal), and a terminating signal ends a long read or write.
class PosixFileSystem : public FileSystem {
 public:
  /// Reads the whole file; a symbolic link to a regular file is read through. Throws
  /// OperationError: 53 when missing, 70 when not readable, 75 when not a regular file
  /// (nothing else at the name is even opened) or larger than kLargestListingBytes,
  /// others as fileError() maps them. Throws ProgramEnd when a terminating signal is
  /// pending between two parts of the file (64 KiB each); a file of one part is read
  /// whole whatever is pending.
  std::string readFile(const std::string& name) override;
  /// Creates the file (mode 0644 before the umask). A regular file of its own at the
  /// name is truncated in place; a symbolic link, or a file with other hard links, is
  /// removed and a new file made, so the link's target stays as it was. Throws
  /// OperationError: 70 when the directory is not writable, 76 when a part of the path
  /// is not a directory, 75 when something other than a file or link stands at the
  /// name (a FIFO, a device, a directory), others as fileError() maps them.
  std::unique_ptr<OutputFile> createFile(const std::string& name) override;
  /// Creates a file the operator named, such as the line trace, which may lie anywhere
  /// (/dev/stderr is a link): like createFile, but a link at the name is refused with
  /// 75 rather than removed.
  std::unique_ptr<OutputFile> createNamedFile(const std::string& name);
  /// Opens a file the operator named for writing on at its end (the line trace, which
  /// keeps the runs before): like createNamedFile, but what the file holds stays, and
  /// every write goes to its end (O_APPEND).
  std::unique_ptr<OutputFile> appendNamedFile(const std::string& name);
};

/// Writes to a descriptor the caller opened itself, as createFile's files do, and closes
/// it at the end; `name` goes into the diagnostics.
std::unique_ptr<OutputFile> adoptOutputDescriptor(UniqueFd fd, std::string name);

}  // namespace k731
