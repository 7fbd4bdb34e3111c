#pragma once

#include <windows.h>

#include "console/rendered_screen.h"

namespace k731 {

/// The operator's screen on a Windows console: 80 x 25 cells from the top left corner
/// of the console window as it stands at the start (what lies beyond the console's
/// buffer is left out), drawn with the classic console API
/// that every Windows and masked wine show alike: WriteConsoleOutputW for the rows that
/// changed (each cell its glyph and the attribute foreground | background << 4), the
/// cursor by SetConsoleCursorPosition and SetConsoleCursorInfo. No escape sequence is
/// ever written: where the console does not interpret them they would stand on the
/// screen as characters.
class WindowsConsoleScreen {
 public:
  /// Takes the console behind `output`, leaving its buffer and window as the operator
  /// has them. Throws std::system_error when `output` is no console.
  explicit WindowsConsoleScreen(HANDLE output);
  /// Gives the console back as restore() does; never throws.
  ~WindowsConsoleScreen();
  WindowsConsoleScreen(const WindowsConsoleScreen&) = delete;
  WindowsConsoleScreen& operator=(const WindowsConsoleScreen&) = delete;

  /// The colours the console had at the start, which the screen takes as its plain ones.
  WORD originalAttribute() const { return original_.wAttributes; }

  /// The console window's columns (X) and rows (Y) now; 0 x 0 when it cannot tell.
  COORD windowSize() const;

  /// Draws the rows of `screen` that changed, rings its bells (Beep), and puts the cursor
  /// where it stands, shown or hidden; then marks the screen shown.
  /// Throws ProgramEnd{1} when the console has gone away.
  void show(RenderedScreen& screen);

  /// Leaves the last screen in place with the prompt to come below it: the cursor on
  /// row 25, column 1, shown as it was, the console's own colours and output mode
  /// back. Only the first call does anything, and only when something was shown.
  void restore() noexcept;

 private:
  COORD at(int row, int column) const;
  void drawRows(const RenderedScreen& screen, int first, int last);
  void placeCursor(const RenderedScreen& screen);

  HANDLE output_;
  CONSOLE_SCREEN_BUFFER_INFO original_{};
  CONSOLE_CURSOR_INFO originalCursor_{};
  DWORD originalMode_ = 0;
  COORD origin_{};
  bool shownAnything_ = false;
  bool restored_ = false;
  bool cursorVisible_ = true;
  COORD cursor_{-1, -1};
};

}  // namespace k731
