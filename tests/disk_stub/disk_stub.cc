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
//
// Used only by tests; never linked into a program.
#include <dlfcn.h>
#include <fcntl.h>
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

}  // extern "C"
