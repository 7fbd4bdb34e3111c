#include "console/windows_terminal.h"

#include <array>
#include <span>
#include <system_error>
#include <utility>

#include "console/windows_key_events.h"
#include "platform/program_end.h"
#include "platform/windows_os_wait.h"

namespace k731 {

namespace {

// Keys one by one, unechoed, with Ctrl-C still the console's (its control handler
// ends the run); quick edit off, since a click in the window would otherwise stop
// the program's every write to the console until the operator presses a key. Window
// input: a change of the window's size comes as an event among the keys.
constexpr DWORD kInputMode = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

WindowsTerminal* rescued = nullptr;  // the terminal that holds the console

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

bool isGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_INVALID_HANDLE;
}

}  // namespace

WindowsTerminal::WindowsTerminal(HANDLE output)
    : input_(GetStdHandle(STD_INPUT_HANDLE)), output_(output) {
  if (isConsole(output_)) {
    console_ = std::make_unique<WindowsConsoleScreen>(output_);
    screen_ = std::make_unique<RenderedScreen>(static_cast<std::uint8_t>(console_->originalAttribute() & 0xFF));
  }
  DWORD mode = 0;
  if (input_ != INVALID_HANDLE_VALUE && input_ != nullptr && GetConsoleMode(input_, &mode)) {
    if (!SetConsoleMode(input_, kInputMode)) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "SetConsoleMode of the keyboard");
    }
    originalInputMode_ = mode;
  } else {
    stream_ = std::make_unique<WindowsInputStream>(input_);
  }
  rescued = this;
}

WindowsTerminal::~WindowsTerminal() { restore(); }

void WindowsTerminal::restore() noexcept {
  if (restored_) return;
  restored_ = true;
  if (rescued == this) rescued = nullptr;
  if (console_) console_->restore();
  if (originalInputMode_) SetConsoleMode(input_, *originalInputMode_);
}

void rescueWindowsConsole() noexcept {
  if (rescued != nullptr) rescued->restore();
}

void WindowsTerminal::show(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!console_) {
    writeAll(bytes);
    return;
  }
  screen_->feed(bytes);
  console_->show(*screen_);
}

void WindowsTerminal::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      const DWORD error = GetLastError();
      if (isGone(error)) throw ProgramEnd{1};
      throw std::system_error(static_cast<int>(error), std::system_category(), "write to the terminal");
    }
    bytes.remove_prefix(written);
  }
}

bool WindowsTerminal::takeKeyEvents() const {
  const std::size_t had = pending_.size();
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting)) throw ProgramEnd{1};
    if (waiting == 0) return pending_.size() > had;
    std::array<INPUT_RECORD, 64> events;
    DWORD got = 0;
    if (!ReadConsoleInputW(input_, events.data(), static_cast<DWORD>(events.size()), &got)) {
      throw ProgramEnd{1};
    }
    const ConsoleInput input = consoleInputOf(std::span(events.data(), got));
    pending_ += input.keyBytes;
    if (input.resized) reportResize();
  }
}

// The follower is told once the events are taken, so it may show at once: a Console
// that is showing draws once that show has ended.
void WindowsTerminal::reportResize() const {
  if (afterResize_) afterResize_();
}

bool WindowsTerminal::waitForInput(std::optional<Clock::TimePoint> deadline) {
  if (stream_) {
    const HANDLE ready = stream_->readyEvent();
    return waitForHandles({&ready, 1}, deadline).has_value();
  }
  for (;;) {
    if (!pending_.empty()) return true;
    // The console is signalled for every event, a key's release too: only the events
    // that give key bytes end the wait.
    if (!waitForHandles({&input_, 1}, deadline)) return false;
    if (takeKeyEvents()) return true;
  }
}

void WindowsTerminal::passTimeWithoutKeys(Clock::TimePoint deadline) {
  if (stream_) {
    waitForHandles({}, deadline);
    return;
  }
  while (waitForHandles({&input_, 1}, deadline)) dropWaitingKeys();
}

void WindowsTerminal::dropWaitingKeys() {
  if (stream_) return;
  takeKeyEvents();
  pending_.clear();
}

std::string WindowsTerminal::readInput() {
  if (stream_) {
    checkEndRequest();
    return stream_->take();
  }
  checkEndRequest();
  takeKeyEvents();
  return std::exchange(pending_, std::string());
}

std::size_t WindowsTerminal::keyBytesWaiting() const {
  if (stream_) return stream_->waiting();
  takeKeyEvents();
  return pending_.size();
}

int WindowsTerminal::rows() const { return console_ ? console_->windowSize().Y : 0; }

int WindowsTerminal::columns() const { return console_ ? console_->windowSize().X : 0; }

}  // namespace k731
