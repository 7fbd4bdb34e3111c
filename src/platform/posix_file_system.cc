#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/operation_error.h"

namespace k731 {

namespace {

// Repeats a system call that a signal interrupted; close() is never passed here,
// since a repeated close may close a descriptor opened meanwhile.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

/// A created file; each write goes straight to the descriptor, unbuffered, so a
/// failure half-way leaves every earlier line on disk.
class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(std::string_view bytes) override {
    if (fd_ < 0) throw OperationError(error_number::kBadFileName, name_ + ": written after close");
    while (!bytes.empty()) {
      ssize_t written = retryInterrupted([&] { return ::write(fd_, bytes.data(), bytes.size()); });
      if (written < 0) throw fileError(errno, name_);
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw fileError(errno, name_);
  }

 private:
  int fd_;
  std::string name_;
};

// Closes the file being read when reading ends, by return or by failure.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(int fd) : fd_(fd) {}
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  ~ReadDescriptor() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string PosixFileSystem::readFile(const std::string& name) {
  int fd = retryInterrupted([&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) throw fileError(errno, name);
  ReadDescriptor file(fd);
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t got = retryInterrupted([&] { return ::read(file.fd(), buffer, sizeof buffer); });
    if (got < 0) throw fileError(errno, name);
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::unique_ptr<OutputFile> PosixFileSystem::createFile(const std::string& name) {
  int fd = retryInterrupted(
      [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
  if (fd < 0) throw fileError(errno, name);
  return std::make_unique<PosixOutputFile>(fd, name);
}

}  // namespace k731
