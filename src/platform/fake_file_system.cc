#include "platform/fake_file_system.h"

#include "platform/operation_error.h"

namespace k731 {

namespace {

class InMemoryFile : public OutputFile {
 public:
  InMemoryFile(InMemoryFileSystem& disk, std::string name) : disk_(disk), name_(std::move(name)) {}
  void write(std::string_view bytes) override {
    if (closed_) throw OperationError(error_number::kBadFileName, name_ + ": written after close");
    std::string& content = disk_.files[name_];
    if (disk_.diskSpace) {
      std::size_t room = *disk_.diskSpace > disk_.used() ? *disk_.diskSpace - disk_.used() : 0;
      if (bytes.size() > room) {
        content.append(bytes.substr(0, room));
        throw OperationError(error_number::kDiskFull, name_ + ": no space left on device");
      }
    }
    content.append(bytes);
  }
  void close() override { closed_ = true; }

 private:
  InMemoryFileSystem& disk_;
  std::string name_;
  bool closed_ = false;
};

}  // namespace

std::string InMemoryFileSystem::readFile(const std::string& name) {
  ++reads[name];
  auto found = files.find(name);
  if (found == files.end()) {
    throw OperationError(error_number::kFileNotFound, name + ": no such file");
  }
  return found->second;
}

std::unique_ptr<OutputFile> InMemoryFileSystem::createFile(const std::string& name) {
  if (failCreate) throw OperationError(*failCreate, name + ": cannot create");
  files[name].clear();
  return std::make_unique<InMemoryFile>(*this, name);
}

std::size_t InMemoryFileSystem::used() const {
  std::size_t total = 0;
  for (const auto& [name, content] : files) total += content.size();
  return total;
}

}  // namespace k731
