#include "platform/windows_file_system.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/operation_error.h"
#include "platform/windows_errors.h"
#include "platform/windows_os_wait.h"

namespace k731 {

namespace {

// Files move in parts of this size, and between two parts an end of the run asked for
// (Ctrl-C) is looked for: a long read or write on slow storage must not keep it waiting.
constexpr DWORD kPartBytes = 64 * 1024;

// A name that changes between the look at it and the open is looked at again, this
// many times at most.
constexpr int kLooksAtAName = 4;

// Closes the handle when the scope ends, by return or by failure, unless an owner has
// taken it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

OperationError notARegularFile(const std::string& name, const std::string& kind) {
  return OperationError(error_number::kPathFileAccess, name + ": not a regular file but " + kind);
}

OperationError listingTooLarge(const std::string& name) {
  return OperationError(error_number::kPathFileAccess,
                        name + ": listing too large (more than " +
                            std::to_string(kLargestListingBytes) + " bytes)");
}

OperationError lastFileError(const std::string& name) {
  return windowsFileError(GetLastError(), name);
}

bool isLink(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1;
}

// What an open handle stands for: only a disk file that is no directory is a file here.
// A device name (COM1, NUL, CON) opens as a device, a pipe name as a pipe.
void requireRegularFile(HANDLE file, const std::string& name) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: throw notARegularFile(name, "a character device");
    case FILE_TYPE_PIPE: throw notARegularFile(name, "a pipe");
    default: throw notARegularFile(name, "a device of an unknown kind");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) throw lastFileError(name);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw notARegularFile(name, "a directory");
}

std::uint64_t sizeOf(HANDLE file, const std::string& name) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) throw lastFileError(name);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// The attributes at the name itself (a link, not what it leads to); nullopt when
// nothing is there.
std::optional<DWORD> attributesAt(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
  throw windowsFileError(error, name);
}

std::string readAll(HANDLE file, const std::string& name, std::uint64_t expected) {
  std::string content;
  content.reserve(static_cast<std::size_t>(expected) + kPartBytes);
  for (;;) {
    // Only between parts: a file of one part is read whole even with an end asked for,
    // so the run that Ctrl-C ends can still keep the cycle's files in its records.
    if (content.size() >= kPartBytes) checkEndRequest();
    const std::size_t had = content.size();
    content.resize(had + kPartBytes);
    DWORD got = 0;
    if (!ReadFile(file, content.data() + had, kPartBytes, &got, nullptr)) throw lastFileError(name);
    content.resize(had + got);
    if (got == 0) return content;
    if (content.size() > kLargestListingBytes) throw listingTooLarge(name);  // it grew
  }
}

/// A created file; each write goes straight to the system, unbuffered, so a failure
/// half-way leaves every earlier line on disk.
class WindowsOutputFile : public OutputFile {
 public:
  WindowsOutputFile(HANDLE file, std::string name) : file_(file), name_(std::move(name)) {}
  WindowsOutputFile(const WindowsOutputFile&) = delete;
  WindowsOutputFile& operator=(const WindowsOutputFile&) = delete;
  ~WindowsOutputFile() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  void write(std::string_view bytes) override {
    if (file_ == INVALID_HANDLE_VALUE) {
      throw OperationError(error_number::kBadFileName, name_ + ": written after close");
    }
    for (bool first = true; !bytes.empty(); first = false) {
      // A line goes out in one write; only a long text looks for an end between parts.
      if (!first) checkEndRequest();
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPartBytes));
      DWORD written = 0;
      if (!WriteFile(file_, bytes.data(), part, &written, nullptr)) throw lastFileError(name_);
      // A disk that takes less than asked for is full.
      if (written == 0) throw windowsFileError(ERROR_DISK_FULL, name_);
      bytes.remove_prefix(written);
    }
  }

  void close() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    const HANDLE file = std::exchange(file_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(file)) throw lastFileError(name_);
  }

 private:
  HANDLE file_;
  std::string name_;
};

HANDLE openForWriting(const std::string& name, DWORD disposition) {
  // Others may read the file while it is written; nobody may write or remove it then.
  return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

enum class LinkAtName { kReplaced, kRefused };

OperationError linkRefused(const std::string& name) {
  return OperationError(error_number::kPathFileAccess,
                        name + ": a link or a file with other hard links, never written through");
}

// Only the name goes; the file or folder it led to stays as it was.
void removeLink(const std::string& name, DWORD attributes) {
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryA(name.c_str())
                                                                     : DeleteFileA(name.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) throw lastFileError(name);
}

// What becomes of what a file at the name already holds.
enum class AtExisting { kEmptied, kAppended };

// The regular file of its own at the name, opened and emptied in place or set to write
// on at its end, so it keeps its permissions; nullopt when the name has changed since it
// was looked at, or when the file shares its data with other names (then its name is
// removed first).
std::optional<HANDLE> openOwnFile(const std::string& name, LinkAtName link, AtExisting existing) {
  Handle file(openForWriting(name, OPEN_EXISTING));
  if (file.get() == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;  // gone meanwhile
    throw lastFileError(name);
  }
  requireRegularFile(file.get(), name);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) throw lastFileError(name);
  if (isLink(info)) {
    if (link == LinkAtName::kRefused) throw linkRefused(name);
    CloseHandle(file.release());
    removeLink(name, info.dwFileAttributes);
    return std::nullopt;
  }
  if (existing == AtExisting::kAppended) {
    if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, nullptr, FILE_END)) throw lastFileError(name);
    return file.release();
  }
  if (!SetEndOfFile(file.get())) throw lastFileError(name);  // the handle stands at 0
  return file.release();
}

// An empty regular file of its own at the name, open for writing.
HANDLE createRegularFile(const std::string& name, LinkAtName link,
                         AtExisting existing = AtExisting::kEmptied) {
  for (int look = 0; look < kLooksAtAName; ++look) {
    // A file that CREATE_NEW makes is always a new regular file with this one name.
    const HANDLE created = openForWriting(name, CREATE_NEW);
    if (created != INVALID_HANDLE_VALUE) {
      Handle file(created);
      requireRegularFile(file.get(), name);  // a device name (NUL, COM1) opens as the device
      return file.release();
    }
    const DWORD error = GetLastError();
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    const std::optional<DWORD> attributes = attributesAt(name);
    if (!attributes) {
      if (exists) continue;  // removed meanwhile
      throw windowsFileError(error, name);
    }
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (link == LinkAtName::kRefused) throw linkRefused(name);
      removeLink(name, *attributes);
      continue;
    }
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw notARegularFile(name, "a directory");
    if (!exists) throw windowsFileError(error, name);
    if (std::optional<HANDLE> own = openOwnFile(name, link, existing)) return *own;
  }
  throw OperationError(error_number::kPathFileAccess,
                       name + ": changed again and again while being created");
}

}  // namespace

std::string WindowsFileSystem::readFile(const std::string& name) {
  // Looked at before opening: opening a device does things of its own (a serial port
  // raises its modem lines, CON becomes the keyboard).
  if (const std::optional<DWORD> attributes = attributesAt(name)) {
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw notARegularFile(name, "a directory");
  }
  Handle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) throw lastFileError(name);
  requireRegularFile(file.get(), name);  // what was opened may not be what was looked at
  const std::uint64_t size = sizeOf(file.get(), name);
  if (size > kLargestListingBytes) throw listingTooLarge(name);
  return readAll(file.get(), name, size);
}

std::unique_ptr<OutputFile> WindowsFileSystem::createFile(const std::string& name) {
  return std::make_unique<WindowsOutputFile>(createRegularFile(name, LinkAtName::kReplaced), name);
}

std::unique_ptr<OutputFile> WindowsFileSystem::createNamedFile(const std::string& name) {
  return std::make_unique<WindowsOutputFile>(createRegularFile(name, LinkAtName::kRefused), name);
}

std::unique_ptr<OutputFile> WindowsFileSystem::appendNamedFile(const std::string& name) {
  return std::make_unique<WindowsOutputFile>(
      createRegularFile(name, LinkAtName::kRefused, AtExisting::kAppended), name);
}

}  // namespace k731
