#pragma once
// What the workstation's operating system gives the program's top. One implementation
// per system (posix_workstation.cc, windows_workstation.cc), so main.cc is the same on all.

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "console/console.h"
#include "link/serial_device.h"

namespace k731 {

/// The system's files, serial ports and operator's terminal for one run.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual FileSystem& files() = 0;
  /// Creates a file the operator named (the line trace): as files().createFile, but a
  /// link at the name is refused with 75 rather than removed. Throws OperationError.
  virtual std::unique_ptr<OutputFile> createNamedFile(const std::string& name) = 0;
  /// Opens a file the operator named to write on at its end (the line trace, which
  /// keeps earlier runs): created when missing, a link at the name refused with 75.
  /// Throws OperationError.
  virtual std::unique_ptr<OutputFile> appendNamedFile(const std::string& name) = 0;
  virtual SerialPortOpener& serialPorts() = 0;
  /// Takes the operator's terminal, runs `run` on a console over it that draws as
  /// `drawing` says, and gives the terminal back in its own modes and colours below the
  /// last screen, however `run` ends. Without `readKeys` the console never reads the
  /// keyboard (a test bench run). With Drawing::kPlainLines standard output gets the
  /// plain lines and nothing else, and the terminal is not taken. With `apart`
  /// (screenPlace's), standard output gets nothing at all: the screens go to the run's
  /// terminal when standard output is none, and with Drawing::kPlainLines nowhere.
  /// Returns what `run` returns.
  virtual int runOnConsole(Clock& clock, bool readKeys, Drawing drawing, bool apart,
                           const std::function<int(Console&)>& run) = 0;
};

/// Where the screens would go: standard output, or with `apart` (an identification,
/// whose standard output holds its one line alone) the run's terminal: standard output
/// when it is one, else the controlling terminal (/dev/tty; on Windows the console).
struct ScreenPlace {
  /// There is a terminal for the screens (on Windows, a console).
  bool terminal = true;
  /// Why that terminal cannot show the screens (TERM unset or "dumb": no cursor
  /// addressing), as "terminal: reason"; empty when it can.
  std::string problem;
};
ScreenPlace screenPlace(bool apart = false);

/// First of all in main: no way of dying leaves the operator's terminal raw or coloured.
void guardOperatorTerminal();

/// First of all in main too: an output that fails is an error of the write, never a
/// death. On POSIX SIGPIPE (a reader gone) and SIGXFSZ (a file past the size limit) are
/// ignored, so the write fails with EPIPE or EFBIG; on Windows nothing needs doing.
void keepOutputFailuresErrors();

/// The workstation for a run of the loading cycles. From here on the ends of a run
/// from outside (signals; on Windows the console's Ctrl-C, Ctrl-Break and closing)
/// end it through ProgramEnd at its next wait, with every channel closed.
std::unique_ptr<Workstation> startWorkstation();

}  // namespace k731
