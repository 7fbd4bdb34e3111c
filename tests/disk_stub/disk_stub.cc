// A stand-in in front of the C library's writes and syncs. Preloaded (LD_PRELOAD) into
// a program, it passes every call on unchanged and writes into a log, in order, each
// write and sync on a file of one directory or on that directory itself, so a test can
// see what reached the disk in which order: how many writes a row took, and whether a
// sync followed before the program went on.
//
// Environment (read at every call, so a test may change it between calls):
//   K731_DISK_STUB_DIRECTORY  the watched directory, as an absolute path without links
//   K731_DISK_STUB_LOG        the log file (outside the directory), one event a line:
//                             "write cycles.csv 230" (the bytes written), "fsync
//                             cycles.csv", "fdatasync NAME", "fsync ." for the directory;
//                             pwrite and writev are logged as "pwrite NAME N" and
//                             "writev NAME N"
//   K731_DISK_STUB_FAIL       failures the disk gives, as a file system other than the
//                             test machine's would: "CALL NAME ERRNO" entries separated
//                             by ";", CALL one of linkat, unlinkat, fsync, close, flock,
//                             NAME a file of the directory ("*" any file, "." the
//                             directory itself), ERRNO one of EPERM, EINVAL, EIO,
//                             ENOLCK. "linkat * EPERM" is a FAT stick, which has no hard
//                             links. A failing close closes the descriptor all the same,
//                             as the system does; a failing linkat or unlinkat does
//                             nothing. linkat and unlinkat name the file by its name
//                             relative to the directory's descriptor.
//
// Used only by tests; never linked into a program.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFunction = ssize_t (*)(int, const iovec*, int);
using SyncFunction = int (*)(int);
using LinkatFunction = int (*)(int, const char*, int, const char*, int);
using UnlinkatFunction = int (*)(int, const char*, int);
using FlockFunction = int (*)(int, int);

WriteFunction realWrite() {
  static WriteFunction function = next<WriteFunction>("write");
  return function;
}

// The name of fd within the watched directory: "." for the directory itself, empty
// when fd is no file of it.
bool watchedName(int fd, char* name, size_t size) {
  const char* directory = std::getenv("K731_DISK_STUB_DIRECTORY");
  if (directory == nullptr || std::getenv("K731_DISK_STUB_LOG") == nullptr) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  const size_t prefix = std::strlen(directory);
  if (std::strcmp(path, directory) == 0) {
    std::snprintf(name, size, ".");
    return true;
  }
  if (std::strncmp(path, directory, prefix) != 0 || path[prefix] != '/') return false;
  const char* rest = path + prefix + 1;
  if (std::strchr(rest, '/') != nullptr) return false;
  std::snprintf(name, size, "%s", rest);
  return true;
}

void log(const char* call, int fd, long bytes = -1) {
  char name[1024];
  if (!watchedName(fd, name, sizeof name)) return;
  const int out = open(std::getenv("K731_DISK_STUB_LOG"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  char line[1200];
  if (bytes >= 0) {
    std::snprintf(line, sizeof line, "%s %s %ld\n", call, name, bytes);
  } else {
    std::snprintf(line, sizeof line, "%s %s\n", call, name);
  }
  realWrite()(out, line, std::strlen(line));
  close(out);
}

// The error number of `text`, 0 when it is none the stand-in knows.
int errorNumberOf(const char* text, size_t length) {
  static const struct {
    const char* name;
    int number;
  } kKnown[] = {{"EPERM", EPERM}, {"EINVAL", EINVAL}, {"EIO", EIO}, {"ENOLCK", ENOLCK}};
  for (const auto& known : kKnown) {
    if (std::strlen(known.name) == length && std::strncmp(known.name, text, length) == 0) {
      return known.number;
    }
  }
  return 0;
}

// The error number K731_DISK_STUB_FAIL gives `call` on the file `name` of the watched
// directory; 0 when the call is to succeed.
int failureFor(const char* call, const char* name) {
  const char* entries = std::getenv("K731_DISK_STUB_FAIL");
  if (entries == nullptr) return 0;
  for (const char* entry = entries; *entry != '\0';) {
    const char* end = std::strchr(entry, ';');
    if (end == nullptr) end = entry + std::strlen(entry);
    const char* first = static_cast<const char*>(std::memchr(entry, ' ', end - entry));
    const char* second =
        first == nullptr ? nullptr : static_cast<const char*>(std::memchr(first + 1, ' ', end - first - 1));
    if (second != nullptr) {
      const size_t callLength = first - entry;
      const size_t nameLength = second - first - 1;
      const bool callMatches =
          std::strlen(call) == callLength && std::strncmp(call, entry, callLength) == 0;
      const bool anyFile = nameLength == 1 && first[1] == '*' && std::strcmp(name, ".") != 0;
      const bool nameMatches = anyFile || (std::strlen(name) == nameLength &&
                                           std::strncmp(name, first + 1, nameLength) == 0);
      if (callMatches && nameMatches) return errorNumberOf(second + 1, end - second - 1);
    }
    entry = *end == ';' ? end + 1 : end;
  }
  return 0;
}

// The failure for `call` on the descriptor fd, when it is one of the watched directory.
int failureForDescriptor(const char* call, int fd) {
  char name[1024];
  if (std::getenv("K731_DISK_STUB_FAIL") == nullptr || !watchedName(fd, name, sizeof name)) return 0;
  return failureFor(call, name);
}

// The failure for `call` on `name` relative to the directory descriptor `directoryFd`.
int failureForName(const char* call, int directoryFd, const char* name) {
  char directory[16];
  if (std::getenv("K731_DISK_STUB_FAIL") == nullptr ||
      !watchedName(directoryFd, directory, sizeof directory) || std::strcmp(directory, ".") != 0 ||
      std::strchr(name, '/') != nullptr) {
    return 0;
  }
  return failureFor(call, name);
}

// -1 with errno set to `error`.
int failWith(int error) {
  errno = error;
  return -1;
}

}  // namespace

extern "C" {

/// Present only when the stand-in is loaded: a test looks it up to know.
extern const int k731_disk_stub_preloaded;
const int k731_disk_stub_preloaded = 1;

ssize_t write(int fd, const void* bytes, size_t count) {
  const ssize_t written = realWrite()(fd, bytes, count);
  if (written >= 0) log("write", fd, written);
  return written;
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static PwriteFunction real = next<PwriteFunction>("pwrite");
  const ssize_t written = real(fd, bytes, count, offset);
  if (written >= 0) log("pwrite", fd, written);
  return written;
}

ssize_t writev(int fd, const iovec* parts, int count) {
  static WritevFunction real = next<WritevFunction>("writev");
  const ssize_t written = real(fd, parts, count);
  if (written >= 0) log("writev", fd, written);
  return written;
}

int fsync(int fd) {
  static SyncFunction real = next<SyncFunction>("fsync");
  if (const int error = failureForDescriptor("fsync", fd); error != 0) return failWith(error);
  const int result = real(fd);
  if (result == 0) log("fsync", fd);
  return result;
}

int fdatasync(int fd) {
  static SyncFunction real = next<SyncFunction>("fdatasync");
  const int result = real(fd);
  if (result == 0) log("fdatasync", fd);
  return result;
}

int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  static LinkatFunction real = next<LinkatFunction>("linkat");
  if (const int error = failureForName("linkat", fromDirectory, from); error != 0) {
    return failWith(error);
  }
  return real(fromDirectory, from, toDirectory, to, flags);
}

int unlinkat(int directory, const char* name, int flags) {
  static UnlinkatFunction real = next<UnlinkatFunction>("unlinkat");
  if (const int error = failureForName("unlinkat", directory, name); error != 0) {
    return failWith(error);
  }
  return real(directory, name, flags);
}

int close(int fd) {
  static SyncFunction real = next<SyncFunction>("close");
  const int error = failureForDescriptor("close", fd);
  const int result = real(fd);
  return error != 0 ? failWith(error) : result;
}

int flock(int fd, int operation) {
  static FlockFunction real = next<FlockFunction>("flock");
  if (const int error = failureForDescriptor("flock", fd); error != 0) return failWith(error);
  return real(fd, operation);
}

}  // extern "C"
