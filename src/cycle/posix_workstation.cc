#include "cycle/workstation.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "console/console.h"
#include "console/keyless_terminal.h"
#include "console/posix_plain_output.h"
#include "console/posix_terminal.h"
#include "link/posix_serial_port.h"
#include "platform/os_wait.h"
#include "platform/posix_file_system.h"

namespace k731 {

namespace {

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

  int runOnConsole(Clock& clock, bool readKeys, Drawing drawing,
                   const std::function<int(Console&)>& run) override {
    if (drawing == Drawing::kPlainLines) return runOnPlainOutput(clock, run);
    PosixTerminal terminal;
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
  // A test bench's file or pipe: its lines, and the terminal, if any, left alone.
  static int runOnPlainOutput(Clock& clock, const std::function<int(Console&)>& run) {
    PosixPlainOutput output;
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
ScreenPlace screenPlace() {
  ScreenPlace place;
  place.terminal = ::isatty(STDOUT_FILENO) == 1;
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0') {
    place.problem = "terminal: TERM is not set; the screens need cursor addressing";
  } else if (std::string_view(type) == "dumb") {
    place.problem = "terminal: TERM is dumb; the screens need cursor addressing";
  }
  return place;
}

std::unique_ptr<Workstation> startWorkstation() {
  // A terminal or pipe that went away must end the run through its own error, not
  // kill the program before the port is closed.
  std::signal(SIGPIPE, SIG_IGN);
  installTerminationSignals();
  return std::make_unique<PosixWorkstation>();
}

}  // namespace k731
