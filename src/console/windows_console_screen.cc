#include "console/windows_console_screen.h"

#include <array>
#include <system_error>

#include "platform/program_end.h"

namespace k731 {

namespace {

constexpr SHORT kColumns = RenderedScreen::kColumns;
constexpr SHORT kRows = RenderedScreen::kRows;

[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The tone of the bell, near the PC speaker's: Beep plays it on Windows, and wine,
// which has no speaker, rings the bell of the terminal its console stands on.
constexpr DWORD kBellHertz = 800;
constexpr DWORD kBellMilliseconds = 150;

}  // namespace

WindowsConsoleScreen::WindowsConsoleScreen(HANDLE output) : output_(output) {
  if (!GetConsoleScreenBufferInfo(output_, &original_)) throwSystemError("GetConsoleScreenBufferInfo");
  if (!GetConsoleCursorInfo(output_, &originalCursor_)) throwSystemError("GetConsoleCursorInfo");
  if (!GetConsoleMode(output_, &originalMode_)) throwSystemError("GetConsoleMode of the screen");
  origin_ = COORD{original_.srWindow.Left, original_.srWindow.Top};
  // Plain output: the bell rings rather than showing, and no escape sequence counts.
  SetConsoleMode(output_, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  cursorVisible_ = originalCursor_.bVisible != FALSE;
}

WindowsConsoleScreen::~WindowsConsoleScreen() { restore(); }

COORD WindowsConsoleScreen::at(int row, int column) const {
  return COORD{static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
}

void WindowsConsoleScreen::show(RenderedScreen& screen) {
  for (int row = 1; row <= kRows;) {
    if (!screen.rowChanged(row)) {
      ++row;
      continue;
    }
    int last = row;
    while (last < kRows && screen.rowChanged(last + 1)) ++last;
    drawRows(screen, row, last);
    row = last + 1;
  }
  // A console that is set to show the bell byte instead of ringing it (and wine's,
  // which drops it) would keep it silent: the tone comes from the system.
  for (int bell = 0; bell < screen.bells(); ++bell) Beep(kBellHertz, kBellMilliseconds);
  placeCursor(screen);
  screen.markShown();
  shownAnything_ = true;
}

// Rows first to last in one call.
void WindowsConsoleScreen::drawRows(const RenderedScreen& screen, int first, int last) {
  std::array<CHAR_INFO, static_cast<std::size_t>(kColumns) * kRows> cells{};
  const int count = last - first + 1;
  for (int row = 0; row < count; ++row) {
    const RenderedScreen::Row& source = screen.row(first + row);
    for (int column = 0; column < kColumns; ++column) {
      CHAR_INFO& cell = cells[static_cast<std::size_t>(row * kColumns + column)];
      cell.Char.UnicodeChar = static_cast<WCHAR>(source[static_cast<std::size_t>(column)].glyph);
      cell.Attributes = source[static_cast<std::size_t>(column)].attribute;
    }
  }
  const COORD top = at(first, 1);
  const COORD bottom = at(last, kColumns);
  SMALL_RECT region{top.X, top.Y, bottom.X, bottom.Y};
  if (!WriteConsoleOutputW(output_, cells.data(), COORD{kColumns, static_cast<SHORT>(count)},
                           COORD{0, 0}, &region)) {
    throw ProgramEnd{1};  // the console has gone away
  }
}

COORD WindowsConsoleScreen::windowSize() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output_, &info)) return COORD{0, 0};
  return COORD{static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1),
               static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

void WindowsConsoleScreen::placeCursor(const RenderedScreen& screen) {
  const COORD cursor = at(screen.cursorRow(), screen.cursorColumn());
  if (cursor.X != cursor_.X || cursor.Y != cursor_.Y) {
    SetConsoleCursorPosition(output_, cursor);
    cursor_ = cursor;
  }
  if (screen.cursorVisible() != cursorVisible_) {
    CONSOLE_CURSOR_INFO info = originalCursor_;
    info.bVisible = screen.cursorVisible() ? TRUE : FALSE;
    SetConsoleCursorInfo(output_, &info);
    cursorVisible_ = screen.cursorVisible();
  }
}

void WindowsConsoleScreen::restore() noexcept {
  if (restored_) return;
  restored_ = true;
  if (shownAnything_) SetConsoleCursorPosition(output_, at(kRows, 1));
  SetConsoleCursorInfo(output_, &originalCursor_);
  SetConsoleTextAttribute(output_, original_.wAttributes);
  SetConsoleMode(output_, originalMode_);
}

}  // namespace k731
