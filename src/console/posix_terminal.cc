#include "console/posix_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <system_error>

#include "platform/os_wait.h"
#include "platform/posix_io.h"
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
  writeAll(fd, bytes, [fd](std::size_t) {
    pollfd out{fd, POLLOUT, 0};
    return ::poll(&out, 1, kRestoreWaitMs) > 0;
  });
}

// What the rescue of a dying program needs, plain data for a signal handler. It is
// filled while the rescue is disarmed and belongs to the terminal that armed it.
struct Rescue {
  const PosixTerminal* owner = nullptr;
  int inputFd = -1;
  int outputFd = -1;
  termios modes{};
  bool hasModes = false;
};
Rescue rescue;
volatile sig_atomic_t rescueArmed = 0;
volatile sig_atomic_t rescueLeavesScreen = 0;  // something was shown: leave the screen too

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction earlierActions[std::size(kFatalSignals)];
std::terminate_handler earlierTerminate = nullptr;
// A stack of its own for the handler, so a fault from a stack overflow is rescued too.
alignas(16) char rescueStack[64 * 1024];

extern "C" void rescueAndDie(int signalNumber, siginfo_t* info, void*) {
  rescueTerminal();
  std::size_t index = 0;
  while (index + 1 < std::size(kFatalSignals) && kFatalSignals[index] != signalNumber) ++index;
  if (info != nullptr && info->si_code > 0) {
    // A fault the system raised: with the earlier action back, returning repeats the
    // faulting instruction, and the fault goes where it went before (death or a report).
    sigaction(signalNumber, &earlierActions[index], nullptr);
    return;
  }
  // Sent by a process (abort() too): death by the default action once this returns.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);
}

[[noreturn]] void rescueAndTerminate() {
  rescueTerminal();
  if (earlierTerminate != nullptr) earlierTerminate();  // says what was thrown, then aborts
  std::abort();
}

}  // namespace

void rescueTerminal() noexcept {
  if (rescueArmed == 0) return;
  rescueArmed = 0;
  if (rescueLeavesScreen != 0) {
    if (::write(rescue.outputFd, kLeaveScreen.data(), kLeaveScreen.size()) < 0) {
      // Nothing more can be done for a dying program.
    }
  }
  if (rescue.hasModes) ::tcsetattr(rescue.inputFd, TCSANOW, &rescue.modes);
}

void installTerminalRescue() {
  stack_t present{};
  if (::sigaltstack(nullptr, &present) == 0 && (present.ss_flags & SS_DISABLE) != 0) {
    stack_t stack{};
    stack.ss_sp = rescueStack;
    stack.ss_size = sizeof rescueStack;
    ::sigaltstack(&stack, nullptr);
  }
  for (std::size_t index = 0; index < std::size(kFatalSignals); ++index) {
    struct sigaction action {};
    action.sa_sigaction = rescueAndDie;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[index], &action, &earlierActions[index]);
  }
  earlierTerminate = std::set_terminate(rescueAndTerminate);
}

PosixTerminal::PosixTerminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
  if (!::isatty(inputFd_)) {
    armRescue();  // for the colours alone
    return;
  }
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
  armRescue();
}

PosixTerminal::~PosixTerminal() { restore(); }

void PosixTerminal::armRescue() noexcept {
  rescueArmed = 0;
  rescue = Rescue{this, inputFd_, outputFd_, originalModes_.value_or(termios{}),
                  originalModes_.has_value()};
  rescueLeavesScreen = 0;
  rescueArmed = 1;
}

void PosixTerminal::restore() noexcept {
  if (restored_) return;
  restored_ = true;
  if (rescue.owner == this) rescueArmed = 0;
  giveBack();
}

void PosixTerminal::suspend() noexcept {
  if (!restored_) giveBack();
}

void PosixTerminal::resume() noexcept {
  if (restored_ || !originalModes_) return;
  const termios raw = rawModes(*originalModes_);
  ::tcsetattr(inputFd_, TCSANOW, &raw);
}

void PosixTerminal::giveBack() noexcept {
  if (shownAnything_) writeQuietly(outputFd_, kLeaveScreen);
  // TCSADRAIN: the last bytes of the screen leave before echo comes back.
  if (originalModes_) ::tcsetattr(inputFd_, TCSADRAIN, &*originalModes_);
}

void PosixTerminal::show(std::string_view bytes) {
  if (bytes.empty()) return;
  shownAnything_ = true;
  if (rescue.owner == this) rescueLeavesScreen = 1;
  writeAll(bytes);
}

void PosixTerminal::writeAll(std::string_view bytes) {
  const int error = k731::writeAll(outputFd_, bytes, [this](std::size_t) {
    pollfd out{outputFd_, POLLOUT, 0};
    waitForEvents({&out, 1}, std::nullopt);
    return true;
  });
  if (error == 0) return;
  if (isHangUp(error)) throw ProgramEnd{1};
  throw std::system_error(error, std::generic_category(), "write to the terminal");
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
  const ssize_t count =
      retryOnInterrupt([&] { return ::read(inputFd_, buffer.data(), buffer.size()); });
  if (count > 0) return std::string(buffer.data(), static_cast<std::size_t>(count));
  if (count == 0) throw ProgramEnd{1};  // end of the keyboard input
  if (errno == EAGAIN) return {};
  if (isHangUp(errno)) throw ProgramEnd{1};
  throw std::system_error(errno, std::generic_category(), "read from the terminal");
}

std::size_t PosixTerminal::keyBytesWaiting() const {
  int count = 0;
  if (::ioctl(inputFd_, FIONREAD, &count) != 0 || count < 0) return 0;
  return static_cast<std::size_t>(count);
}

int PosixTerminal::rows() const {
  winsize size{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

int PosixTerminal::columns() const {
  winsize size{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace k731
