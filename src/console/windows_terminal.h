#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/rendered_screen.h"
#include "console/terminal.h"
#include "console/windows_console_screen.h"
#include "console/windows_input_stream.h"

namespace k731 {

/// The operator's terminal on Windows: standard input and an output (standard output
/// or the console's own), each a console or not.
///
/// A console output shows the Console's screen through WindowsConsoleScreen, cell by
/// cell; any other output (a file, a pipe) gets the rendered bytes as they are, as on
/// POSIX. A console input is read as key events, key presses only, without echo or line
/// editing, with Ctrl-C left to the console's control handler; the keys typed before
/// the start are kept. Any other input is read as bytes by WindowsInputStream. The end
/// of the input ends the program with ProgramEnd{1}. Every wait also ends at an end of
/// the run asked for (Ctrl-C, the window closed). The console's modes and colours come
/// back on restore() or destruction.
class WindowsTerminal : public Terminal {
 public:
  /// On standard input and `output` (standard output unless told; the handle stays the
  /// caller's). Throws std::system_error when a console's modes cannot be set.
  explicit WindowsTerminal(HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE));
  ~WindowsTerminal() override;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;

  void show(std::string_view bytes) override;
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override;
  /// The key bytes waiting: those of the key events already taken off the console and
  /// of the events still in its input buffer, or the bytes a pipe or file has queued.
  std::size_t keyBytesWaiting() const override;
  /// The rows and columns of the console window now, as the operator has made it;
  /// 0 for an output that is no console.
  int rows() const override;
  int columns() const override;

  /// Calls `afterResize` whenever the console window has changed its size, as the
  /// console tells among the key events: on the program's own thread, from a wait or a
  /// read of the keys, or from keyBytesWaiting. A keyboard that is no console tells
  /// nothing.
  void followResizes(std::function<void()> afterResize) { afterResize_ = std::move(afterResize); }

  /// For a run that takes no keys (--once): lets the time until `deadline` pass, taking
  /// the console's events as they come with their keys dropped, so that a change of the
  /// window's size is followed as in a run that reads keys. An input that is no console
  /// tells no size: the time just passes. Throws ProgramEnd at an end asked for.
  void passTimeWithoutKeys(Clock::TimePoint deadline);
  /// The console's events waiting now taken, their keys dropped, a resize followed.
  void dropWaitingKeys();

  /// Leaves the last screen in place with the prompt to come below it and gives the
  /// console its modes and colours back. Only the first call does anything.
  void restore() noexcept;

 private:
  void writeAll(std::string_view bytes);
  /// Moves the key events waiting now into `pending_`; true when any came.
  bool takeKeyEvents() const;
  void reportResize() const;

  HANDLE input_;
  HANDLE output_;
  std::optional<DWORD> originalInputMode_;  ///< empty when the input is no console
  std::unique_ptr<WindowsConsoleScreen> console_;  ///< empty when the output is no console
  std::unique_ptr<RenderedScreen> screen_;
  std::unique_ptr<WindowsInputStream> stream_;  ///< the input when it is no console
  /// Key bytes from events already taken off the console. Taking events only moves
  /// bytes from the console's queue to this one, so counting them may take them too.
  mutable std::string pending_;
  std::function<void()> afterResize_;
  bool restored_ = false;
};

/// Gives the console that a WindowsTerminal holds back to the operator for a program
/// that is about to die: the cursor shown on row 25, the console's own modes and
/// colours. Acts once, and only while a WindowsTerminal holds the console.
void rescueWindowsConsole() noexcept;

}  // namespace k731
