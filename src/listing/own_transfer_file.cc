#include "listing/own_transfer_file.h"

#include <utility>

#include "listing/transfer_file.h"
#include "platform/operation_error.h"

namespace k731 {

// Keeps a copy of each part once the file has taken it, so the copy never holds
// bytes the disk refused.
class OwnTransferFile::KeptOutput : public OutputFile {
 public:
  KeptOutput(std::unique_ptr<OutputFile> file, std::string& kept)
      : file_(std::move(file)), kept_(kept) {}

  void write(std::string_view bytes) override {
    file_->write(bytes);
    kept_ += bytes;
  }
  void close() override { file_->close(); }

 private:
  std::unique_ptr<OutputFile> file_;
  std::string& kept_;
};

OwnTransferFile::OwnTransferFile(FileSystem& files) : files_(files) {}

std::string OwnTransferFile::readFile(const std::string& name) {
  std::string bytes = files_.readFile(name);
  if (name == kTransferFileName && wrote_ && bytes != written_) {
    throw OperationError(error_number::kPathFileAccess,
                         name + ": not the file this cycle wrote; another program has changed "
                                "or replaced it");
  }
  return bytes;
}

std::unique_ptr<OutputFile> OwnTransferFile::createFile(const std::string& name) {
  std::unique_ptr<OutputFile> file = files_.createFile(name);
  if (name != kTransferFileName) return file;
  wrote_ = true;
  written_.clear();
  return std::make_unique<KeptOutput>(std::move(file), written_);
}

}  // namespace k731
