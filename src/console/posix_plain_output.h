#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace k731 {

/// Standard output that is no terminal (a file, a pipe), for the plain lines of a test
/// bench: the bytes go out as they are, and nothing else is written, before, between
/// or after. It has no keyboard and no size; the input is left as it is.
class PosixPlainOutput : public Terminal {
 public:
  /// `outputFd` stays the caller's and is not closed.
  explicit PosixPlainOutput(int outputFd = STDOUT_FILENO) : outputFd_(outputFd) {}

  /// Writes every byte, waiting in poll while a pipe is full. Throws std::system_error
  /// naming standard output when it cannot be written (a full disk, a closed pipe).
  void show(std::string_view bytes) override;
  /// No key ever comes: throws ProgramEnd{1} without a deadline, else waits for it.
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override { return {}; }
  std::size_t keyBytesWaiting() const override { return 0; }
  int rows() const override { return 0; }
  int columns() const override { return 0; }

 private:
  int outputFd_;
};

}  // namespace k731
