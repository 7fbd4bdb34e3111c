#include "console/posix_terminal.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/os_wait.h"
#include "platform/program_end.h"

namespace k731 {

namespace {

// Row 25, which the console never writes, in plain colours with the cursor visible:
// the shell's prompt comes there, below the last screen, which stays where it is (a
// new line here would scroll it up on a terminal of 25 rows). Nothing here clears.
constexpr std::string_view kLeaveScreen = "\x1b[25;1H\x1b[0m\x1b[?25h";

// The longest the restore waits for a full output to take its last bytes.
constexpr int kRestoreWaitMs = 1000;

termios rawModes(termios modes) {
  // Keys come byte by byte, unechoed and untranslated: CR stays CR, Ctrl+S and Ctrl+Q
  // are keys, the eighth bit stays. ISIG stays, so Ctrl+C still raises SIGINT.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

bool isHangUp(int error) { return error == EIO || error == EPIPE || error == ENXIO; }

// Best effort, for the restore path: never throws and never waits long.
void writeQuietly(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, kRestoreWaitMs) <= 0) return;
    } else {
      return;
    }
  }
}

}  // namespace

PosixTerminal::PosixTerminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
  if (!::isatty(inputFd_)) return;
  termios modes{};
  if (::tcgetattr(inputFd_, &modes) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcgetattr of the terminal");
  }
  // TCSANOW, not TCSAFLUSH: keys typed before the program started are kept.
  const termios raw = rawModes(modes);
  if (::tcsetattr(inputFd_, TCSANOW, &raw) != 0) {
    throw std::system_error(errno, std::generic_category(), "tcsetattr of the terminal");
  }
  originalModes_ = modes;
}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::restore() noexcept {
  if (restored_) return;
  restored_ = true;
  if (shownAnything_) writeQuietly(outputFd_, kLeaveScreen);
  // TCSADRAIN: the last bytes of the screen leave before echo comes back.
  if (originalModes_) ::tcsetattr(inputFd_, TCSADRAIN, &*originalModes_);
}

void PosixTerminal::show(std::string_view bytes) {
  if (bytes.empty()) return;
  shownAnything_ = true;
  writeAll(bytes);
}

void PosixTerminal::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(outputFd_, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd out{outputFd_, POLLOUT, 0};
      waitForEvents({&out, 1}, std::nullopt);
      continue;
    }
    if (isHangUp(errno)) throw ProgramEnd{1};
    throw std::system_error(errno, std::generic_category(), "write to the terminal");
  }
}

bool PosixTerminal::waitForInput(std::optional<Clock::TimePoint> deadline) {
  pollfd in{inputFd_, POLLIN, 0};
  if (waitForEvents({&in, 1}, deadline) == 0) return false;
  if (in.revents & POLLIN) return true;
  // A hang-up or an error with nothing left to read: the keyboard has gone.
  throw ProgramEnd{1};
}

std::string PosixTerminal::readInput() {
  pollfd in{inputFd_, POLLIN, 0};
  if (waitForEvents({&in, 1}, Clock::TimePoint{}) == 0) return {};
  if (!(in.revents & POLLIN)) throw ProgramEnd{1};
  std::array<char, 256> buffer;
  for (;;) {
    const ssize_t count = ::read(inputFd_, buffer.data(), buffer.size());
    if (count > 0) return std::string(buffer.data(), static_cast<std::size_t>(count));
    if (count == 0) throw ProgramEnd{1};  // end of the keyboard input
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {};
    if (isHangUp(errno)) throw ProgramEnd{1};
    throw std::system_error(errno, std::generic_category(), "read from the terminal");
  }
}

int PosixTerminal::rows() const {
  winsize size{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

}  // namespace k731
