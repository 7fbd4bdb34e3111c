#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace k731 {

/// The working directory's files as one loading cycle sees them: the transfer file it
/// reads back is the one it wrote. Another program (a second loader, an editor, a
/// sync tool) may replace or change "transfer.txt" by name between the steps; the
/// loading and the verification must then not take its records for this controller's.
/// Every other file passes through unchanged.
class OwnTransferFile : public FileSystem {
 public:
  explicit OwnTransferFile(FileSystem& files);

  /// The file's bytes. For the transfer file, once this cycle has written it, throws
  /// OperationError 75 when the file no longer holds exactly what was written.
  std::string readFile(const std::string& name) override;
  /// Creates the file; the bytes written to the transfer file are kept as its
  /// contents from then on.
  std::unique_ptr<OutputFile> createFile(const std::string& name) override;
  /// The bytes this cycle wrote to the transfer file, without reading it again; empty
  /// before it was written.
  const std::string& writtenTransfer() const { return written_; }

 private:
  class KeptOutput;

  FileSystem& files_;
  bool wrote_ = false;
  std::string written_;
};

}  // namespace k731
