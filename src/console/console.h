#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "console/key_decoder.h"
#include "console/plain_lines.h"
#include "console/terminal.h"

namespace k731 {

/// How the screens reach the display.
enum class Drawing {
  kColour,    ///< cursor addressing and the 16 colours
  kNoColour,  ///< cursor addressing without colour (NO_COLOR): a cell on a background
              ///< other than black, the error box's, in reverse video
  kPlainLines,  ///< no screen: the texts as plain lines (PlainLines), for a file or pipe
};

/// One character cell of the screen: the byte shown and its colours.
struct Cell {
  unsigned char byte = ' ';
  std::uint8_t foreground = 7;  ///< palette index 0 to 15
  std::uint8_t background = 0;  ///< palette index 0 to 7
  bool operator==(const Cell&) const = default;
};

/// The 80 x 25 text screen and the keyboard. Rows and columns count from 1; the text
/// area is rows 1 to 24, and row 25, the status row, holds only what showStatusRow puts
/// there: no text operation, scroll or clear reaches it. The screen model is the truth:
/// every operation updates it and then shows the changed cells on the terminal in one
/// write, each byte as its code page 437 glyph, so no byte from the controller or a
/// file ever reaches the terminal as a control character.
class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kTextRows = 24;
  static constexpr int kStatusRow = 25;
  /// The pause between the controller's mode changes.
  static constexpr std::chrono::milliseconds kStepPause{50};

  /// Starts with a blank screen in foreground 7 on background 0, the cursor at row 1,
  /// column 1. Nothing is shown until the first operation that changes the screen.
  Console(Terminal& terminal, Clock& clock, Drawing drawing = Drawing::kColour);

  /// Blanks rows 1 to 24 in the current colours; cursor to row 1, column 1.
  void clearScreen();
  /// Moves the cursor. Throws OperationError 5 unless row is 1 to 24 and column 1 to 80.
  void locate(int row, int column);
  /// Sets the colours of all later writing, scrolling and clearing.
  /// Throws OperationError 5 unless foreground is 0 to 15 and background 0 to 7.
  void setColours(int foreground, int background);
  /// Writes the text at the cursor as one item under the fit rule; no line end.
  /// Every byte is a character, control bytes included: ESC shows as its glyph.
  void write(std::string_view text);
  /// As write, then a line end. An empty text gives just the line end.
  void writeLine(std::string_view text);
  /// A blank (minus sign when negative), the digits, one trailing blank; one item.
  void writeNumber(long long number);
  /// The next waiting key and removes it, or empty when none waits. A key without a
  /// character gives NUL and its scan code (F1 gives NUL ";"). An ESC that may begin
  /// an escape sequence is waited on for at most KeyDecoder::kSequenceBound.
  /// Throws ProgramEnd{1} when the keyboard input has ended and no key waits.
  std::string pollKey();
  /// Rings the terminal bell.
  void beep();
  /// Shows the whole screen again from the model, for a terminal that has shown other
  /// things meanwhile (the program was stopped) or has changed its size: the terminal is
  /// cleared and every cell drawn. Nothing before the first show. Called while a show is
  /// under way (a stop while the output was full), it draws once that show has ended.
  /// A terminal smaller than 80 x 24 shows instead, at once, one line asking for that
  /// size, and nothing else until a redrawAll finds it large enough again.
  void redrawAll();
  /// Why the screens cannot be shown on the terminal: the size the terminal has and
  /// the size they need ("79x24 (columns x rows); the screens need 80x24"); empty when
  /// it is large enough or cannot tell its size.
  std::string terminalSizeProblem() const;
  /// Puts `text` on the status row in the current colours, cut to 80 columns, the rest
  /// of the row blank in those colours. A terminal of fewer than 25 rows shows it on its
  /// last row, over that text row, until clearStatusRow. The cursor stays where it is.
  void showStatusRow(std::string_view text);
  /// Blanks the status row in the terminal's own colours, as before the first
  /// showStatusRow, and shows again a text row it covered. Nothing when it is blank.
  void clearStatusRow();
  /// The end of the output: with plain lines, the last line's end goes out. Nothing on
  /// a screen.
  void finishOutput();
  /// From now on a display that cannot be written (a reader gone from the pipe, a full
  /// disk under the file, a terminal hung up) is given up instead of ending the run:
  /// nothing more is shown, and the run goes on as if it had been. Before, such a
  /// failure leaves the operation that met it (std::system_error, or ProgramEnd{1} for a
  /// hang-up).
  void carryOnWithoutDisplay() { carryOn_ = true; }
  /// Why the display was given up ("standard output: Broken pipe"); empty while it
  /// takes what is shown.
  const std::string& displayLost() const { return displayLost_; }

  /// Waits in poll for a key pressed while the screen now shown stands, and takes it.
  /// Keys typed before that screen was shown, or while the terminal was too small to
  /// show it, are taken and dropped: a key meant for an earlier screen never answers
  /// this one.
  std::string waitForKey();
  /// Waits in poll for the next key, typed ahead or not, and takes it: the keys of a
  /// line that the operator may type before its prompt shows.
  std::string waitForTypedKey();
  /// Waits up to `timeout` for a key pressed after the call, and takes that key; true
  /// when one came. Keys that waited before stay waiting, and do not end the wait.
  bool waitForKeyWithin(Clock::Duration timeout);
  /// The fixed short pause between the controller steps: kStepPause on the clock.
  void stepPause();

  const Cell& cell(int row, int column) const;
  /// The 80 bytes of a row, for tests and traces.
  std::string rowText(int row) const;
  int cursorRow() const { return row_; }
  /// 81 when the cursor stands past the end of the row after a character in column 80.
  int cursorColumn() const { return column_; }
  /// The current colours, for tests.
  int foreground() const { return foreground_; }
  int background() const { return background_; }

 private:
  using Screen = std::array<std::array<Cell, kColumns>, kRows>;

  Cell& at(int row, int column) { return cells_[row - 1][column - 1]; }
  Cell blank() const { return Cell{' ', foreground_, background_}; }
  void writeItem(std::string_view item);
  void put(unsigned char byte);
  void lineEnd();
  void scrollUp();
  void show();
  void sendToTerminal(const std::string& out);
  void giveUpDisplay(std::string why);
  void forgetShown();
  void showSizeRequest();
  int statusRowOnTerminal() const;
  void renderCells(std::string& out);
  void renderRow(std::string& out, int row, int terminalRow);
  void eraseStatusRow(std::string& out);
  bool plain() const { return drawing_ == Drawing::kPlainLines; }
  void sendPlain(const std::string& bytes);
  /// A key taken from the keyboard; typedAhead when it was typed before the last show.
  struct QueuedKey {
    std::string text;
    bool typedAhead = false;
  };
  std::optional<QueuedKey> nextKey();
  bool takeKeyPressedSince();
  void markTypedAhead();
  void takeInput();
  void decode(std::string_view bytes, bool typedAhead);
  void queueKey(std::string key, bool typedAhead);
  void settleSequence();

  Terminal& terminal_;
  Clock& clock_;
  Drawing drawing_;
  PlainLines plainLines_;
  Screen cells_{};
  Screen shown_{};  ///< what the terminal shows, cell by cell
  int row_ = 1;
  int column_ = 1;
  std::uint8_t foreground_ = 7;
  std::uint8_t background_ = 0;
  int shownRow_ = 0;  ///< where the terminal cursor was last put; 0 before the first show
  int shownColumn_ = 0;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> shownColours_;
  int statusOnRow_ = 0;      ///< the terminal row showing the status row; 0 while blank
  int statusErasedRow_ = 0;  ///< the terminal row the next show erases; 0 for none
  bool bellPending_ = false;
  bool firstShow_ = true;  ///< nothing shown, or all of it forgotten: clear and draw all
  bool showing_ = false;    ///< bytes are on their way to the terminal
  bool redrawDue_ = false;  ///< redrawAll came while showing
  bool tooSmall_ = false;   ///< the terminal shows the size request, not the screen
  bool carryOn_ = false;      ///< a display that fails is given up, and the run goes on
  bool displayGone_ = false;  ///< it was: nothing more is shown
  std::string displayLost_;   ///< why
  KeyDecoder decoder_;
  Clock::TimePoint sequenceStart_{};  ///< when the open escape sequence began to arrive
  std::deque<QueuedKey> keys_;
  /// Of the bytes the terminal still holds unread, how many were typed before the last show.
  std::size_t typedAheadBytes_ = 0;
  bool typedAheadSequence_ = false;  ///< the open escape sequence began before the last show
};

}  // namespace k731
