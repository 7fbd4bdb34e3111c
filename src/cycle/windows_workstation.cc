#include "cycle/workstation.h"

#include <cstdlib>
#include <exception>

#include "console/console.h"
#include "console/windows_keyless_console.h"
#include "console/windows_terminal.h"
#include "link/windows_serial_port.h"
#include "platform/windows_file_system.h"
#include "platform/windows_os_wait.h"

namespace k731 {

namespace {

class WindowsWorkstation : public Workstation {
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
    WindowsTerminal terminal;  // an output that is no console gets the bytes as they are
    WindowsKeylessConsole keyless(terminal);
    Console console(readKeys ? static_cast<Terminal&>(terminal) : keyless, clock, drawing);
    // A window made smaller than the screens gets a line asking for room; made large
    // enough again, or larger, it gets the whole screen drawn afresh.
    terminal.followResizes([&console] { console.redrawAll(); });
    const int status = run(console);
    console.finishOutput();
    return status;
  }  // the console gets its own modes and colours back here, below the last screen

 private:
  WindowsFileSystem files_;
  WindowsSerialPortOpener serialPorts_;
};

std::terminate_handler earlierTerminate = nullptr;

[[noreturn]] void rescueAndTerminate() {
  rescueWindowsConsole();
  if (earlierTerminate != nullptr) earlierTerminate();  // says what was thrown, then aborts
  std::abort();
}

// A crash goes on as before (Windows' error report), with the console given back first.
LONG WINAPI rescueAndCrash(EXCEPTION_POINTERS*) {
  rescueWindowsConsole();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// The console draws through its own API: no terminal type plays a part.
ScreenPlace screenPlace() {
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  ScreenPlace place;
  place.terminal = output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &mode);
  return place;
}

void guardOperatorTerminal() {
  earlierTerminate = std::set_terminate(rescueAndTerminate);
  SetUnhandledExceptionFilter(rescueAndCrash);
}

std::unique_ptr<Workstation> startWorkstation() {
  installConsoleControlHandler();
  return std::make_unique<WindowsWorkstation>();
}

}  // namespace k731
