#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

namespace k731 {

struct InputStreamQueue;

/// Key bytes from a standard input that is no console: a pipe or a file of keys. A
/// thread of its own stays blocked in ReadFile and queues what it reads, since nothing
/// else tells the bytes waiting in every case: under wine (masked) PeekNamedPipe fails on a pipe
/// that comes from the POSIX side, and a file has no waiting to do at all.
class WindowsInputStream {
 public:
  /// Starts the reading thread; the handle stays the caller's.
  explicit WindowsInputStream(HANDLE input);
  /// The thread may be blocked in ReadFile for good: it is left to end with the
  /// process, holding only the shared queue, never this object.
  ~WindowsInputStream();
  WindowsInputStream(const WindowsInputStream&) = delete;
  WindowsInputStream& operator=(const WindowsInputStream&) = delete;

  /// Signalled while bytes wait or the input has ended.
  HANDLE readyEvent() const;
  /// The bytes waiting now, without blocking; empty when none wait.
  /// Throws ProgramEnd{1} once the input has ended and every byte before the end is taken.
  std::string take();
  /// How many bytes wait now, without taking them.
  std::size_t waiting() const;

 private:
  std::shared_ptr<InputStreamQueue> shared_;
};

}  // namespace k731
