#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "cycle/clock.h"
#include "cycle/terminal.h"

namespace k731 {

/// One character cell of the screen: the byte shown and its colours.
struct Cell {
  unsigned char byte = ' ';
  std::uint8_t foreground = 7;  ///< palette index 0 to 15
  std::uint8_t background = 0;  ///< palette index 0 to 7
  bool operator==(const Cell&) const = default;
};

/// The 80 x 25 text screen and the keyboard. Rows and columns count from 1; the text
/// area is rows 1 to 24 and row 25 is never written. The screen model is the truth:
/// every operation updates it and then shows the changed cells on the terminal in one
/// write, each byte as its code page 437 glyph, so no byte from the controller or a
/// file ever reaches the terminal as a control character.
class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kTextRows = 24;
  /// The pause between the controller's mode changes.
  static constexpr std::chrono::milliseconds kStepPause{50};

  Console(Terminal& terminal, Clock& clock);

  void clearScreen();
  void locate(int row, int column);
  void setColours(int foreground, int background);
  void write(std::string_view text);
  void writeLine(std::string_view text);
  /// A blank (minus sign when negative), the digits, one trailing blank; one item.
  void writeNumber(long long number);
  /// The next waiting key and removes it, or empty when none waits. A key without a
  /// character gives NUL and its scan code (F1 gives NUL ";").
  std::string pollKey();
  void beep();

  /// Waits in poll for the next key and takes it.
  std::string waitForKey();
  /// Waits up to `timeout` for a key without taking it; true when a key waits.
  bool waitForKeyWithin(Clock::Duration timeout);
  /// The fixed short pause between the controller steps.
  void stepPause();

  const Cell& cell(int row, int column) const;
  /// The 80 bytes of a row, for tests and traces.
  std::string rowText(int row) const;
  int cursorRow() const { return row_; }
  /// 81 when the cursor stands past the end of the row after a character in column 80.
  int cursorColumn() const { return column_; }

 private:
  // implementation detail; see console.cc
  void put(unsigned char byte);
  void lineEnd();
  void scrollUp();
  void fitItem(std::size_t length);
  void show();
  void readKeys(bool block, std::optional<Clock::TimePoint> deadline);

  Terminal& terminal_;
  Clock& clock_;
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  std::array<std::array<Cell, kColumns>, kRows> shown_{};
  int row_ = 1;
  int column_ = 1;
  std::uint8_t foreground_ = 7;
  std::uint8_t background_ = 0;
  bool bellPending_ = false;
  bool firstShow_ = true;
  std::string keyBytes_;
  std::deque<std::string> keys_;
};

}  // namespace k731
