#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace k731 {

/// The real files on Windows: names are taken as given, relative to the working
/// directory, in the system's ANSI code page as the command line gives them. The
/// rules are the POSIX build's where Windows has the same things: only regular disk
/// files are read or written (a directory, a device such as COM1 or NUL, a pipe gives
/// 75 and nothing there is read or written); a symbolic link or a file with other hard
/// links at a created name is replaced by a file of its own. Bytes pass unchanged:
/// the CR LF line ends the files carry are written as they are, never doubled. Every
/// failure is an OperationError made by windowsFileError() from the system's error,
/// or 75 with its cause.
class WindowsFileSystem : public FileSystem {
 public:
  /// Reads the whole file, a link to a file through it. Throws OperationError: 53 when
  /// missing, 70 when not readable or held without sharing by another program, 75 when
  /// it is not a regular file or larger than kLargestListingBytes. Throws ProgramEnd
  /// when an end of the run is asked for between two parts of the file.
  std::string readFile(const std::string& name) override;
  /// Creates the file, or empties a regular file of its own in place (it keeps its
  /// permissions); a symbolic link or a file with other hard links at the name is
  /// removed and a new file made. Throws OperationError: 70 when the directory is not
  /// writable, 76 when the folder is missing, 75 for a directory or device at the name.
  std::unique_ptr<OutputFile> createFile(const std::string& name) override;
  /// Creates a file the operator named, such as the line trace: like createFile, but a
  /// link at the name is refused with 75 rather than removed.
  std::unique_ptr<OutputFile> createNamedFile(const std::string& name);
  /// Opens a file the operator named for writing on at its end (the line trace, which
  /// keeps the runs before): like createNamedFile, but what the file holds stays.
  std::unique_ptr<OutputFile> appendNamedFile(const std::string& name);
};

}  // namespace k731
