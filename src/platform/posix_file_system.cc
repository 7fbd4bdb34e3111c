#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/operation_error.h"
#include "platform/os_wait.h"
#include "platform/posix_io.h"
#include "platform/unique_fd.h"

namespace k731 {

namespace {

// Files move in parts of this size. The terminating signals are blocked outside the
// waits, so between two parts a pending one is looked for: a long read or write on
// slow storage must not keep the operator's Ctrl-C waiting.
constexpr std::size_t kPartBytes = 64 * 1024;

// A name that changes between the look at it and the open is looked at again, this
// many times at most.
constexpr int kLooksAtAName = 4;

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

OperationError notARegularFile(const std::string& name, mode_t mode) {
  return OperationError(error_number::kPathFileAccess,
                        name + ": not a regular file but " + kindOf(mode));
}

OperationError listingTooLarge(const std::string& name) {
  return OperationError(error_number::kPathFileAccess,
                        name + ": listing too large (more than " +
                            std::to_string(kLargestListingBytes) + " bytes)");
}

// A symbolic link, or a file that other names share: writing at such a name would
// change a file elsewhere.
bool isLink(const struct stat& info) {
  return S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1);
}

OperationError linkRefused(const std::string& name, const struct stat& info) {
  return OperationError(error_number::kPathFileAccess,
                        name + (S_ISLNK(info.st_mode) ? ": a symbolic link"
                                                      : ": a file with other hard links") +
                            ", never written through");
}

struct stat statusOf(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw fileError(errno, name);
  return info;
}

void requireListingFile(const std::string& name, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) throw notARegularFile(name, info.st_mode);
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestListingBytes) throw listingTooLarge(name);
}

// Files are opened without waiting, so a FIFO or a terminal put at the name between
// the look and the open cannot hold the open; once the descriptor is known to be a
// regular file it may block as usual.
void clearNonBlocking(int fd, const std::string& name) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw fileError(errno, name);
}

std::string readAll(int fd, const std::string& name, std::size_t expected) {
  std::string content;
  content.reserve(expected + kPartBytes);
  for (;;) {
    // Only between parts: a file of one part is read whole even with a signal pending,
    // so the program that the signal ends can still keep the cycle's files.
    if (content.size() >= kPartBytes) checkTerminationSignal();
    const std::size_t had = content.size();
    content.resize(had + kPartBytes);
    ssize_t got = retryOnInterrupt([&] { return ::read(fd, content.data() + had, kPartBytes); });
    if (got < 0) throw fileError(errno, name);
    content.resize(had + static_cast<std::size_t>(got));
    if (got == 0) return content;
    if (content.size() > kLargestListingBytes) throw listingTooLarge(name);  // it grew
  }
}

/// A created file; each write goes straight to the descriptor, unbuffered, so a
/// failure half-way leaves every earlier line on disk.
class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  void write(std::string_view bytes) override {
    if (!fd_.holds()) throw OperationError(error_number::kBadFileName, name_ + ": written after close");
    for (bool first = true; !bytes.empty(); first = false) {
      // A line goes out in one part; only a long text looks for a signal between parts.
      if (!first) checkTerminationSignal();
      const std::string_view part = bytes.substr(0, kPartBytes);
      if (const int error = writeAll(fd_.get(), part); error != 0) throw fileError(error, name_);
      bytes.remove_prefix(part.size());
    }
  }

  void close() override {
    // EINTR: the descriptor is closed all the same and the data went to the file.
    if (fd_.close() != 0 && errno != EINTR) throw fileError(errno, name_);
  }

 private:
  UniqueFd fd_;
  std::string name_;
};

// What becomes of what a file at the name already holds.
enum class AtExisting { kEmptied, kAppended };

int appendFlag(AtExisting existing) { return existing == AtExisting::kAppended ? O_APPEND : 0; }

// Opens the regular file of its own at the name and empties it or writes on at its end,
// so it keeps its owner and permissions; nothing when the name has changed since it was
// looked at.
UniqueFd openOwnFile(const std::string& name, AtExisting existing) {
  UniqueFd file(retryOnInterrupt([&] {
    return ::open(name.c_str(),
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | appendFlag(existing));
  }));
  if (!file.holds()) {
    // Gone, a link now, or a FIFO now (no reader): look again.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return {};
    throw fileError(errno, name);
  }
  const int fd = file.get();
  const struct stat info = statusOf(fd, name);
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return {};
  clearNonBlocking(fd, name);
  if (existing == AtExisting::kAppended) return file;
  if (retryOnInterrupt([&] { return ::ftruncate(fd, 0); }) != 0) throw fileError(errno, name);
  return file;
}

enum class LinkAtName { kReplaced, kRefused };

// The descriptor of a regular file of its own at the name, open for writing: empty, or
// with what it held kept and written on at its end.
UniqueFd createRegularFile(const std::string& name, LinkAtName link,
                           AtExisting existing = AtExisting::kEmptied) {
  for (int look = 0; look < kLooksAtAName; ++look) {
    // A file that O_EXCL creates is always a new regular file with this one name.
    UniqueFd created(retryOnInterrupt([&] {
      return ::open(name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC |
                        appendFlag(existing),
                    0644);
    }));
    if (created.holds()) return created;
    if (errno != EEXIST) throw fileError(errno, name);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      throw fileError(errno, name);
    }
    if (isLink(info)) {
      if (link == LinkAtName::kRefused) throw linkRefused(name, info);
      // Only the name goes; the file it led to stays as it was.
      if (::unlink(name.c_str()) != 0 && errno != ENOENT) throw fileError(errno, name);
      continue;
    }
    if (!S_ISREG(info.st_mode)) throw notARegularFile(name, info.st_mode);
    if (UniqueFd own = openOwnFile(name, existing); own.holds()) return own;
  }
  throw OperationError(error_number::kPathFileAccess,
                       name + ": changed again and again while being created");
}

}  // namespace

std::string PosixFileSystem::readFile(const std::string& name) {
  // Looked at before opening: opening a device does things of its own (a terminal
  // becomes the keyboard, a serial port raises its modem lines).
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) throw fileError(errno, name);
  requireListingFile(name, info);
  const UniqueFd file(retryOnInterrupt(
      [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!file.holds()) throw fileError(errno, name);
  const int fd = file.get();
  info = statusOf(fd, name);
  requireListingFile(name, info);  // what was opened may not be what was looked at
  clearNonBlocking(fd, name);
  return readAll(fd, name, static_cast<std::size_t>(info.st_size));
}

std::unique_ptr<OutputFile> PosixFileSystem::createFile(const std::string& name) {
  return std::make_unique<PosixOutputFile>(createRegularFile(name, LinkAtName::kReplaced), name);
}

std::unique_ptr<OutputFile> PosixFileSystem::createNamedFile(const std::string& name) {
  return std::make_unique<PosixOutputFile>(createRegularFile(name, LinkAtName::kRefused), name);
}

std::unique_ptr<OutputFile> PosixFileSystem::appendNamedFile(const std::string& name) {
  return std::make_unique<PosixOutputFile>(
      createRegularFile(name, LinkAtName::kRefused, AtExisting::kAppended), name);
}

std::unique_ptr<OutputFile> adoptOutputDescriptor(UniqueFd fd, std::string name) {
  return std::make_unique<PosixOutputFile>(std::move(fd), std::move(name));
}

}  // namespace k731
