#include "cycle/workstation.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "console/console.h"
#include "console/keyless_terminal.h"
#include "console/no_display.h"
#include "console/posix_plain_output.h"
#include "console/posix_terminal.h"
#include "link/posix_serial_port.h"
#include "platform/os_wait.h"
#include "platform/posix_file_system.h"
#include "platform/posix_io.h"
#include "platform/unique_fd.h"

namespace k731 {

namespace {

// The controlling terminal, when standard output is none: the screens of a run whose
// standard output is for a script. Not held when the run has no terminal.
UniqueFd openOwnTerminal() {
  if (::isatty(STDOUT_FILENO) == 1) return UniqueFd();
  return UniqueFd(retryOnInterrupt(
      [] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }));
}

class PosixWorkstation : public Workstation {
 public:
  FileSystem& files() override { return files_; }
  std::unique_ptr<OutputFile> createNamedFile(const std::string& name) override {
    return files_.createNamedFile(name);
  }
  std::unique_ptr<OutputFile> appendNamedFile(const std::string& name) override {
    return files_.appendNamedFile(name);
  }
  SerialPortOpener& serialPorts() override { return serialPorts_; }

  int runOnConsole(Clock& clock, bool readKeys, Drawing drawing, bool apart,
                   const std::function<int(Console&)>& run) override {
    if (drawing == Drawing::kPlainLines && apart) {
      NoDisplay nowhere;
      return runOnPlainOutput(nowhere, clock, run);
    }
    if (drawing == Drawing::kPlainLines) {
      PosixPlainOutput output;
      return runOnPlainOutput(output, clock, run);
    }
    const UniqueFd ownTerminal = apart ? openOwnTerminal() : UniqueFd();
    PosixTerminal terminal(STDIN_FILENO, ownTerminal.holds() ? ownTerminal.get() : STDOUT_FILENO);
    KeylessTerminal keyless(terminal, clock);
    Console console(readKeys ? static_cast<Terminal&>(terminal) : keyless, clock, drawing);
    // Ctrl+Z gives the operator the terminal as it was; on continuing, the screen
    // comes back whole, whatever the shell wrote over it meanwhile.
    JobControlHooks stops([&terminal] { terminal.suspend(); },
                          [&terminal, &console] {
                            terminal.resume();
                            console.redrawAll();
                          });
    // A terminal made smaller than the screens gets a line asking for room; made large
    // enough again, or larger, it gets the whole screen drawn afresh.
    ResizeHook resizes([&console] { console.redrawAll(); });
    return run(console);
  }  // the terminal gets its own modes back here, below the last screen

 private:
  // A test bench's file or pipe, or no display at all: the lines, and the terminal, if
  // any, left alone.
  static int runOnPlainOutput(Terminal& output, Clock& clock,
                              const std::function<int(Console&)>& run) {
    KeylessTerminal keyless(output, clock);
    Console console(keyless, clock, Drawing::kPlainLines);
    const int status = run(console);
    console.finishOutput();
    return status;
  }

  PosixFileSystem files_;
  PosixSerialPortOpener serialPorts_;
};

}  // namespace

void guardOperatorTerminal() { installTerminalRescue(); }

// The screens move the cursor about: a terminal that cannot (TERM unset, or "dumb",
// as in an editor's shell buffer) would show them as a muddle.
ScreenPlace screenPlace(bool apart) {
  ScreenPlace place;
  place.terminal = ::isatty(STDOUT_FILENO) == 1 || (apart && openOwnTerminal().holds());
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    place.problem = "terminal: TERM is not set; the screens need cursor addressing";
  } else if (std::string_view(type) == "dumb") {
    place.problem = "terminal: TERM is dumb; the screens need cursor addressing";
  }
  return place;
}

// A terminal or pipe that went away, or a file grown to the size limit, must fail the
// write that met it, not kill the program before the port is closed and the cycle's
// row written.
void keepOutputFailuresErrors() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<Workstation> startWorkstation() {
  installTerminationSignals();
  return std::make_unique<PosixWorkstation>();
}

}  // namespace k731
