#pragma once

#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace k731 {

/// The operator's terminal on two file descriptors (standard input and output by
/// default; the descriptors stay the caller's and are not closed).
///
/// When the input is a terminal it is put in raw mode without echo, keeping the
/// signal keys so Ctrl+C still stops the program; the original modes come back on
/// restore() or destruction. Input that is not a terminal (a pipe, a file of keys)
/// is read as it is. The end of the input, or a hang-up, ends the program with
/// ProgramEnd{1}.
class PosixTerminal : public Terminal {
 public:
  /// Throws std::system_error when the input terminal's modes cannot be set.
  explicit PosixTerminal(int inputFd = STDIN_FILENO, int outputFd = STDOUT_FILENO);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  /// Writes every byte, waiting in poll while the output is full.
  /// Throws ProgramEnd{1} when the terminal has gone away.
  void show(std::string_view bytes) override;
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override;
  /// The input's unread bytes (FIONREAD): a terminal's, a pipe's or a file's.
  std::size_t keyBytesWaiting() const override;
  /// The output terminal's rows (TIOCGWINSZ); 0 for a pipe or a file.
  int rows() const override;
  /// The output terminal's columns (TIOCGWINSZ); 0 for a pipe or a file.
  int columns() const override;

  /// Leaves the last screen in place with the shell's prompt to come below it (cursor
  /// to row 25, column 1, plain colours, cursor shown), then gives the input terminal
  /// its original modes back. Only the first call does anything.
  void restore() noexcept;

  /// Gives the terminal back for a stop of the program (Ctrl+Z) as restore() does,
  /// but for a while: resume() takes it again. Nothing after restore().
  void suspend() noexcept;
  /// Takes the terminal again after a stop: the raw modes once more. What the screen
  /// showed meanwhile is the console's to draw again. Nothing after restore().
  void resume() noexcept;

 private:
  void writeAll(std::string_view bytes);
  void giveBack() noexcept;
  void armRescue() noexcept;

  int inputFd_;
  int outputFd_;
  std::optional<termios> originalModes_;  ///< empty when the input is not a terminal
  bool shownAnything_ = false;
  bool restored_ = false;
};

/// Gives the terminal that a PosixTerminal holds back to the operator for a program
/// that is about to die: plain colours, the cursor shown on row 25, the original
/// modes. Async-signal-safe (a write and a tcsetattr, nothing allocated); acts once,
/// and only while a PosixTerminal holds the terminal and has not restored it.
void rescueTerminal() noexcept;

/// Makes every death the program can see give the terminal back first: std::terminate
/// (then abort) and the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
/// A fault the system raised then goes to the action there was before (death, or a
/// sanitizer's report); a fatal signal sent from outside kills by its default action.
void installTerminalRescue();

}  // namespace k731
