#include "cycle/workstation.h"

#include <cstdlib>
#include <exception>

#include "console/console.h"
#include "console/keyless_terminal.h"
#include "console/no_display.h"
#include "console/windows_keyless_console.h"
#include "console/windows_terminal.h"
#include "link/windows_serial_port.h"
#include "platform/windows_file_system.h"
#include "platform/windows_os_wait.h"

namespace k731 {

namespace {

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// The console's own screen buffer, when standard output is no console: the screens of
// a run whose standard output is for a script. Not held when there is no console.
class OwnConsole {
 public:
  explicit OwnConsole(bool wanted) {
    if (!wanted || isConsole(GetStdHandle(STD_OUTPUT_HANDLE))) return;
    handle_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!isConsole(handle_)) close();
  }
  ~OwnConsole() { close(); }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;
  bool holds() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

 private:
  void close() {
    if (holds()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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

  int runOnConsole(Clock& clock, bool readKeys, Drawing drawing, bool apart,
                   const std::function<int(Console&)>& run) override {
    if (drawing == Drawing::kPlainLines && apart) {
      NoDisplay nowhere;
      KeylessTerminal keyless(nowhere, clock);
      Console console(keyless, clock, Drawing::kPlainLines);
      return run(console);
    }
    const OwnConsole own(apart);
    // An output that is no console gets the bytes as they are.
    WindowsTerminal terminal(own.holds() ? own.handle() : GetStdHandle(STD_OUTPUT_HANDLE));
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
ScreenPlace screenPlace(bool apart) {
  ScreenPlace place;
  place.terminal = isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || OwnConsole(apart).holds();
  return place;
}

// No signal kills a program for a failed write on Windows.
void keepOutputFailuresErrors() {}

void guardOperatorTerminal() {
  earlierTerminate = std::set_terminate(rescueAndTerminate);
  SetUnhandledExceptionFilter(rescueAndCrash);
}

std::unique_ptr<Workstation> startWorkstation() {
  installConsoleControlHandler();
  return std::make_unique<WindowsWorkstation>();
}

}  // namespace k731
