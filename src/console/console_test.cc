#include "console/console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "platform/fake_clock.h"
#include "console/fake_terminal.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

const std::string kClosingAdvice =
    " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE THE "
    "UPDATING LEVEL. SWITCH OFF THE CONTROLLER";

std::string padded(std::string text) {
  text.resize(Console::kColumns, ' ');
  return text;
}

class ConsoleTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
};

// ---------------------------------------------------------------- screen model

TEST_F(ConsoleTest, StartsBlankInGreyOnBlackAtHome) {
  EXPECT_EQ(1, console.cursorRow());
  EXPECT_EQ(1, console.cursorColumn());
  EXPECT_EQ(7, console.foreground());
  EXPECT_EQ(0, console.background());
  EXPECT_EQ((Cell{' ', 7, 0}), console.cell(24, 80));
  EXPECT_TRUE(terminal.shows.empty());
}

// Where an item lands under the fit rule and where it leaves the cursor.
TEST_F(ConsoleTest, FitRuleMovesOnlyItemsThatWouldPassColumn80) {
  struct Case {
    const char* name;
    int startColumn;
    std::string text;
    int textRow, textColumn;      // where the first character lands
    int cursorRow, cursorColumn;  // after the write
  } cases[] = {
      {"ends in column 80: stays", 75, "ABCDEF", 1, 75, 1, 81},
      {"would end in column 81: next row", 75, "ABCDEFG", 2, 1, 2, 8},
      {"one character in column 80", 80, "A", 1, 80, 1, 81},
      {"two characters from column 80", 80, "AB", 2, 1, 2, 3},
      {"a full row from column 1", 1, std::string(80, 'x'), 1, 1, 1, 81},
      {"longer than a row from column 1: no line end first", 1, std::string(100, 'x'), 1, 1, 2, 21},
      {"a full row from column 2: next row", 2, std::string(80, 'x'), 2, 1, 2, 81},
      {"empty text: nothing", 50, "", 1, 50, 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.clearScreen();
    console.locate(1, c.startColumn);
    console.write(c.text);
    if (!c.text.empty()) {
      EXPECT_EQ(static_cast<unsigned char>(c.text[0]), console.cell(c.textRow, c.textColumn).byte);
    }
    if (c.textRow == 2) {
      EXPECT_EQ(padded(""), console.rowText(1)) << "row 1 untouched";
    }
    EXPECT_EQ(c.cursorRow, console.cursorRow());
    EXPECT_EQ(c.cursorColumn, console.cursorColumn());
  }
}

TEST_F(ConsoleTest, LongTextWrapsRowAfterRow) {
  const std::string text = std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c');
  console.write(text);
  EXPECT_EQ(std::string(80, 'a'), console.rowText(1));
  EXPECT_EQ(std::string(80, 'b'), console.rowText(2));
  EXPECT_EQ(padded(std::string(40, 'c')), console.rowText(3));
  EXPECT_EQ(3, console.cursorRow());
  EXPECT_EQ(41, console.cursorColumn());
}

TEST_F(ConsoleTest, LineEndPastTheEndOfTheRowLeavesNoEmptyRow) {
  console.writeLine(std::string(80, 'a'));
  EXPECT_EQ(2, console.cursorRow());
  EXPECT_EQ(1, console.cursorColumn());
  console.writeLine("next");
  EXPECT_EQ(padded("next"), console.rowText(2));

  // The same after a wrapped text that ends exactly in column 80.
  console.write(std::string(160, 'b'));
  console.writeLine("");
  console.write("after");
  EXPECT_EQ(padded("after"), console.rowText(5));
}

TEST_F(ConsoleTest, CharacterPastTheEndGoesToColumn1OfTheNextRow) {
  console.write(std::string(80, 'a'));
  console.write("Z");
  EXPECT_EQ(padded("Z"), console.rowText(2));
  EXPECT_EQ(2, console.cursorRow());
  EXPECT_EQ(2, console.cursorColumn());
}

TEST_F(ConsoleTest, ClosingAdviceBreaksAfterTheFuture) {
  ASSERT_EQ(125u, kClosingAdvice.size());
  console.writeLine("- Verify OK");
  console.writeLine(kClosingAdvice);
  console.writeLine(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE");
  EXPECT_EQ(" WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE ",
            console.rowText(2));
  EXPECT_EQ(padded("THE UPDATING LEVEL. SWITCH OFF THE CONTROLLER"), console.rowText(3));
  EXPECT_EQ(padded(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE"), console.rowText(4));
}

TEST_F(ConsoleTest, LineEndOnRow24ScrollsInTheCurrentColours) {
  for (int row = 1; row <= 24; ++row) {
    console.locate(row, 1);
    console.write("row " + std::to_string(row));
  }
  console.setColours(15, 4);
  console.writeLine("");  // the cursor is on row 24
  EXPECT_EQ(padded("row 2"), console.rowText(1));
  EXPECT_EQ(padded("row 24"), console.rowText(23));
  EXPECT_EQ((Cell{'r', 7, 0}), console.cell(23, 1)) << "moved rows keep their colours";
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ((Cell{' ', 15, 4}), console.cell(24, column)) << column;
  }
  EXPECT_EQ((Cell{' ', 7, 0}), console.cell(25, 1)) << "row 25 is never written";
  EXPECT_EQ(24, console.cursorRow());
  EXPECT_EQ(1, console.cursorColumn());
}

TEST_F(ConsoleTest, WrapFromRow24ScrollsToo) {
  console.locate(23, 1);
  console.write("above");
  console.locate(24, 1);
  console.write(std::string(80, 'a') + "b");
  EXPECT_EQ(padded("above"), console.rowText(22));
  EXPECT_EQ(std::string(80, 'a'), console.rowText(23));
  EXPECT_EQ(padded("b"), console.rowText(24));
  EXPECT_EQ(padded(""), console.rowText(25));
}

TEST_F(ConsoleTest, ManyLinesNeverReachRow25) {
  for (int line = 0; line < 60; ++line) console.writeLine("line " + std::to_string(line));
  EXPECT_EQ(padded("line 59"), console.rowText(23));
  EXPECT_EQ(padded(""), console.rowText(24));
  EXPECT_EQ(padded(""), console.rowText(25));
}

// The status row stands apart: text, scrolling and clearing never reach it, and
// showing it leaves the cursor where the text goes on.
TEST_F(ConsoleTest, StatusRowStaysOutsideTheTextArea) {
  console.setColours(15, 4);
  console.locate(16, 25);
  console.showStatusRow("53: file not found: " + std::string(70, 'n'));
  EXPECT_EQ("53: file not found: " + std::string(60, 'n'), console.rowText(25));
  EXPECT_EQ((Cell{'5', 15, 4}), console.cell(25, 1));
  EXPECT_EQ(16, console.cursorRow());
  EXPECT_EQ(25, console.cursorColumn());
  console.setColours(7, 0);
  for (int line = 0; line < 30; ++line) console.writeLine("line");
  console.clearScreen();
  EXPECT_EQ("53: file not found: " + std::string(60, 'n'), console.rowText(25));
  EXPECT_EQ((Cell{'n', 15, 4}), console.cell(25, 80));

  console.showStatusRow("short");
  EXPECT_EQ(padded("short"), console.rowText(25));
  EXPECT_EQ((Cell{' ', 7, 0}), console.cell(25, 80)) << "the rest blank in the current colours";
  console.clearStatusRow();
  for (int column = 1; column <= 80; ++column) ASSERT_EQ(Cell{}, console.cell(25, column));
}

TEST_F(ConsoleTest, ClearScreenFillsTheTextAreaInTheCurrentColoursAndHomes) {
  console.write("text");
  console.locate(10, 30);
  console.setColours(15, 4);
  console.clearScreen();
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ((Cell{' ', 15, 4}), console.cell(row, column)) << row << "," << column;
    }
  }
  EXPECT_EQ((Cell{' ', 7, 0}), console.cell(25, 1));
  EXPECT_EQ(1, console.cursorRow());
  EXPECT_EQ(1, console.cursorColumn());
}

TEST_F(ConsoleTest, WritingUsesTheCurrentColours) {
  console.setColours(15, 4);
  console.write("E");
  console.setColours(2, 1);
  console.write("x");
  EXPECT_EQ((Cell{'E', 15, 4}), console.cell(1, 1));
  EXPECT_EQ((Cell{'x', 2, 1}), console.cell(1, 2));
}

TEST_F(ConsoleTest, WriteNumberForms) {
  struct Case {
    long long number;
    std::string text;
  } cases[] = {
      {0, " 0 "},
      {5, " 5 "},
      {-12, "-12 "},
      {123, " 123 "},
      {LLONG_MIN, "-9223372036854775808 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    console.clearScreen();
    console.writeNumber(c.number);
    EXPECT_EQ(padded(c.text), console.rowText(1));
  }
}

TEST_F(ConsoleTest, NumberIsOneItemUnderTheFitRule) {
  console.locate(1, 76);
  console.writeNumber(123);  // " 123 " ends in column 80
  EXPECT_EQ(padded(std::string(75, ' ') + " 123 "), console.rowText(1));
  console.locate(3, 77);
  console.writeNumber(123);  // would end in column 81: the whole number moves on
  EXPECT_EQ(padded(""), console.rowText(3));
  EXPECT_EQ(padded(" 123 "), console.rowText(4));
}

TEST_F(ConsoleTest, ErrorBoxNumberRowEndsAtColumn50Or51) {
  struct Case {
    int number;
    int lastColumn;
  } cases[] = {{53, 50}, {123, 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    console.clearScreen();
    console.locate(12, 25);
    console.write("   Errore ");
    console.writeNumber(c.number);
    console.writeLine("descrizione:");
    const std::string row = console.rowText(12);
    EXPECT_EQ("   Errore  " + std::to_string(c.number) + " descrizione:",
              row.substr(24, c.lastColumn - 24));
    EXPECT_EQ(std::string(80 - c.lastColumn, ' '), row.substr(c.lastColumn));
    EXPECT_EQ(13, console.cursorRow());
  }
}

TEST_F(ConsoleTest, OutOfRangePlacesAndColoursAreError5) {
  struct Case {
    const char* name;
    std::function<void(Console&)> operation;
  } cases[] = {
      {"row 0", [](Console& c) { c.locate(0, 1); }},
      {"row 25", [](Console& c) { c.locate(25, 1); }},
      {"column 0", [](Console& c) { c.locate(1, 0); }},
      {"column 81", [](Console& c) { c.locate(1, 81); }},
      {"foreground 16", [](Console& c) { c.setColours(16, 0); }},
      {"foreground -1", [](Console& c) { c.setColours(-1, 0); }},
      {"background 8", [](Console& c) { c.setColours(7, 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.operation(console);
      ADD_FAILURE() << "no error";
    } catch (const OperationError& error) {
      EXPECT_EQ(error_number::kArgumentOutOfRange, error.number());
    }
  }
  EXPECT_EQ(7, console.foreground());
  EXPECT_EQ(1, console.cursorRow());
}

TEST_F(ConsoleTest, ControlBytesAreCellsLikeAnyOther) {
  console.write("a\rb\nc\x1b[2J\a");
  EXPECT_EQ(padded("a\rb\nc\x1b[2J\a"), console.rowText(1));
  EXPECT_EQ(1, console.cursorRow());
}

// ---------------------------------------------------------------- keys and pauses

TEST_F(ConsoleTest, PollKeyGivesWaitingKeysInOrderThenEmpty) {
  EXPECT_EQ("", console.pollKey());
  terminal.pressKeys("a\x1b[A\x1bOP\r");
  EXPECT_EQ("a", console.pollKey());
  EXPECT_EQ(std::string("\0H", 2), console.pollKey());
  EXPECT_EQ(std::string("\0;", 2), console.pollKey());
  EXPECT_EQ("\r", console.pollKey());
  EXPECT_EQ("", console.pollKey());
  EXPECT_EQ(Clock::Duration::zero(), clock.elapsed()) << "complete sequences need no wait";
}

// ---------------------------------------------------------------- key waits

// A key counts for the screen the operator saw when pressing it. Typed before the wait's
// screen showed, it is dropped, wherever it had got to: unread in the terminal, taken
// into the console's queue, or half an escape sequence.
TEST_F(ConsoleTest, KeyWaitDropsKeysTypedBeforeItsScreenShowed) {
  struct Case {
    const char* name;
    std::function<void()> typeAhead;
  };
  const Case cases[] = {
      {"unread in the terminal", [&] { terminal.pressKeys("q\x1b[A"); }},
      {"in the console's queue",
       [&] {
         terminal.pressKeys("ab");
         EXPECT_EQ("a", console.pollKey());
       }},
      {"a sequence begun before, ended after",
       [&] {
         terminal.pressKeys("\x1b[");
         terminal.pressKeys("A", 5ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.typeAhead();
    console.writeLine(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE");
    const auto shown = clock.now();
    terminal.pressKeys("k", 2s);
    EXPECT_EQ("k", console.waitForKey());
    EXPECT_EQ(Clock::Duration(2s), clock.now() - shown);
    EXPECT_EQ(0u, terminal.keyBytesLeft());
    EXPECT_EQ("", console.pollKey());
  }
}

// Pressed once the screen stands, a key answers at once, even before the wait begins.
TEST_F(ConsoleTest, KeyPressedAfterTheScreenShowedAnswersTheWait) {
  terminal.pressKeys("x");
  console.writeLine("Then press any key to continue");
  terminal.pressKeys("q");
  EXPECT_EQ("q", console.waitForKey());
  EXPECT_TRUE(terminal.waits.empty());
  EXPECT_EQ(Clock::Duration::zero(), clock.elapsed());
}

// The number of the model menu may be typed before its prompt shows.
TEST_F(ConsoleTest, TypedKeysKeepWhatWasTypedAhead) {
  terminal.pressKeys("12");
  EXPECT_EQ("1", console.pollKey());  // the 2 is in the console's queue
  terminal.pressKeys("\r");           // unread in the terminal
  console.write("Please, input the choice number ? ");
  EXPECT_EQ("2", console.waitForTypedKey());
  EXPECT_EQ("\r", console.waitForTypedKey());
  EXPECT_TRUE(terminal.waits.empty());
}

// While one line asks for a larger terminal, the wait's screen is not there to answer.
TEST_F(ConsoleTest, KeyPressedWhileTheTerminalIsTooSmallDoesNotAnswerTheWait) {
  console.writeLine("Then press any key to continue");
  terminal.displayRows = 20;
  console.redrawAll();
  terminal.pressKeys("x", 1s);
  terminal.pressKeys("k", 3s);
  terminal.onWait = [&] {  // made large again once the x has come
    if (clock.elapsed() < 1s || terminal.displayRows == 25) return;
    terminal.displayRows = 25;
    console.redrawAll();
  };
  EXPECT_EQ("k", console.waitForKey());
  EXPECT_EQ(Clock::Duration(3s), clock.elapsed());
  EXPECT_EQ("Then press any key to continue", console.rowText(1).substr(0, 30));
}

// A key begun while only the size request showed was pressed before the wait's screen
// was there, even when its escape sequence ends after the screen came back: Up begins
// (ESC [) while the terminal is too small, the terminal is made large again while the
// console waits for the rest of the sequence, and the A that ends it comes after.
TEST_F(ConsoleTest, AnEscapeSequenceBegunBeforeTheScreenCameBackDoesNotAnswerTheWait) {
  console.writeLine("Then press any key to continue");
  terminal.displayRows = 20;
  console.redrawAll();
  terminal.pressKeys("\x1b[", 1s);
  terminal.pressKeys("A", 1s + 5ms);
  terminal.pressKeys("k", 3s);
  terminal.onWait = [&] {  // made large again once the sequence has begun
    if (clock.elapsed() < 1s || terminal.displayRows == 25) return;
    terminal.displayRows = 25;
    console.redrawAll();
  };
  EXPECT_EQ("k", console.waitForKey());
  EXPECT_EQ(Clock::Duration(3s), clock.elapsed());
}

TEST_F(ConsoleTest, KeyWaitAfterTypedAheadKeysAndTheKeyboardsEndEndsTheProgram) {
  terminal.pressKeys("x");
  terminal.endInput();
  console.writeLine("Then press any key to continue");
  try {
    console.waitForKey();
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(1, end.exitStatus);
  }
}

TEST_F(ConsoleTest, WaitForKeyBlocksUntilTheKeyComes) {
  terminal.pressKeys("x", 3s);
  EXPECT_EQ("x", console.waitForKey());
  EXPECT_EQ(Clock::Duration(3s), clock.elapsed());
  // One wait without a deadline, not a loop of short polls.
  EXPECT_EQ(1u, terminal.waits.size());
  EXPECT_FALSE(terminal.waits.front().has_value());
}

TEST_F(ConsoleTest, WaitForKeyAtTheEndOfTheKeyboardInputEndsTheProgram) {
  try {
    console.waitForKey();
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(1, end.exitStatus);
  }
}

TEST_F(ConsoleTest, WaitForKeyWithinEndsAtAKeyPressedDuringItAndTakesIt) {
  terminal.pressKeys("k", 200ms);
  EXPECT_TRUE(console.waitForKeyWithin(1s));
  EXPECT_EQ(Clock::Duration(200ms), clock.elapsed());
  EXPECT_EQ("", console.pollKey());
}

// Keys that waited before, in the terminal or in the queue, are someone else's.
TEST_F(ConsoleTest, WaitForKeyWithinLeavesKeysThatWaitedBefore) {
  terminal.pressKeys("ab");
  EXPECT_EQ("a", console.pollKey());
  terminal.pressKeys("c");
  terminal.pressKeys("d", 1500ms);
  EXPECT_FALSE(console.waitForKeyWithin(1s));
  EXPECT_EQ(Clock::Duration(1s), clock.elapsed());
  terminal.pressKeys("e", 800ms);
  EXPECT_TRUE(console.waitForKeyWithin(1s)) << "d came during the second wait";
  EXPECT_EQ(Clock::Duration(1500ms), clock.elapsed());
  EXPECT_EQ("b", console.pollKey());
  EXPECT_EQ("c", console.pollKey());
  EXPECT_EQ("", console.pollKey());
  EXPECT_EQ("e", console.waitForTypedKey());
}

TEST_F(ConsoleTest, WaitForKeyWithinRunsItsFullTimeWithoutAKey) {
  terminal.pressKeys("late", 3s);
  EXPECT_FALSE(console.waitForKeyWithin(1s));
  EXPECT_EQ(Clock::Duration(1s), clock.elapsed());
  EXPECT_EQ("", console.pollKey());
}

TEST_F(ConsoleTest, LoneEscapeIsTheEscapeKeyAfterTheSequenceBound) {
  terminal.pressKeys("\x1b");
  EXPECT_EQ("\x1b", console.pollKey());
  EXPECT_EQ(Clock::Duration(KeyDecoder::kSequenceBound), clock.elapsed());
}

TEST_F(ConsoleTest, EscapeSequenceArrivingInPiecesIsOneKey) {
  terminal.pressKeys("\x1b");
  terminal.pressKeys("[1", 5ms);
  terminal.pressKeys("5~", 10ms);
  EXPECT_EQ(std::string("\0?", 2), console.waitForKey());
  EXPECT_EQ("", console.pollKey());
}

// Alt+q at the quit question is one key that is not "q": it must not leave a q behind
// for the connect screen.
TEST_F(ConsoleTest, AltWithAKeyWithinTheSequenceBoundIsOneKey) {
  terminal.pressKeys("\x1b");
  terminal.pressKeys("q", 10ms);
  EXPECT_EQ(std::string("\0\x10", 2), console.waitForKey());
  EXPECT_EQ("", console.pollKey());
}

TEST_F(ConsoleTest, KeysAfterTheSequenceBoundAreKeysOfTheirOwn) {
  terminal.pressKeys("\x1b");
  terminal.pressKeys("[A", 30ms);
  EXPECT_EQ("\x1b", console.waitForKey());
  EXPECT_EQ("[", console.waitForKey());
  EXPECT_EQ("A", console.waitForKey());
}

TEST_F(ConsoleTest, EscapeSequenceEndsTheRetryPauseAndIsTakenWhole) {
  terminal.pressKeys("\x1b", 300ms);
  terminal.pressKeys("[A", 305ms);
  EXPECT_TRUE(console.waitForKeyWithin(1s));
  EXPECT_EQ("", console.pollKey());
  EXPECT_EQ(0u, terminal.keyBytesLeft());
}

TEST_F(ConsoleTest, StepPauseSleepsOnTheClockAndShowsNothing) {
  console.stepPause();
  EXPECT_EQ(Clock::Duration(Console::kStepPause), clock.elapsed());
  EXPECT_EQ(Clock::Duration(50ms), clock.elapsed());
  EXPECT_TRUE(terminal.shows.empty());
}

// ---------------------------------------------------------------- rendering

// A small VT terminal that applies what the console shows: cursor addressing, SGR,
// clearing, cursor visibility, the bell and UTF-8 text. It fails the test on any
// other control byte or sequence, and on text past column 80 (the console never
// leans on the terminal's own wrap).
class VtScreen {
 public:
  struct Glyph {
    char32_t code = ' ';
    int foreground = 0;  // SGR code, 0 for the terminal's default
    int background = 0;
  };

  /// A terminal of `rows` rows: addressing a row below them fails the test.
  explicit VtScreen(int rows = 25) : rows_(rows) {}

  void apply(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) i = step(bytes, i);
  }
  const Glyph& at(int row, int column) const { return glyphs_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  int bells() const { return bells_; }
  int clears() const { return clears_; }
  bool cursorVisible() const { return cursorVisible_; }

 private:
  std::size_t step(std::string_view bytes, std::size_t i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1B) return sequence(bytes, i);
    if (byte == 0x07) {
      ++bells_;
      return i + 1;
    }
    if (byte < 0x20 || byte == 0x7F) {
      ADD_FAILURE() << "raw control byte " << int(byte) << " at " << i;
      return i + 1;
    }
    std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : 3;
    char32_t code = length == 1 ? byte : length == 2 ? (byte & 0x1Fu) : (byte & 0x0Fu);
    for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
    }
    if (code >= 0x80 && code < 0xA0) ADD_FAILURE() << "C1 control at " << i;
    put(code);
    return i + length;
  }

  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "ESC without [ at " << i;
      return i + 1;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' ||
                                  bytes[end] == '?')) {
      ++end;
    }
    if (end >= bytes.size()) {
      ADD_FAILURE() << "unfinished sequence at " << i;
      return end;
    }
    const std::string parameters(bytes.substr(i + 2, end - i - 2));
    perform(parameters, bytes[end]);
    return end + 1;
  }

  void perform(const std::string& parameters, char final) {
    std::vector<int> numbers;
    std::string digits;
    for (char c : parameters + ";") {
      if (c == ';') {
        if (!digits.empty()) numbers.push_back(std::stoi(digits));
        digits.clear();
      } else if (c != '?') {
        digits += c;
      }
    }
    if (final == 'H' && numbers.size() == 2) {
      if (numbers[0] > rows_) ADD_FAILURE() << "row " << numbers[0] << " of " << rows_;
      row_ = numbers[0];
      column_ = numbers[1];
    } else if (final == 'K' && parameters == "2") {
      glyphs_[row_ - 1].fill(Glyph{' ', foreground_, background_});
    } else if (final == 'm') {
      for (int n : numbers) sgr(n);
    } else if (final == 'J' && parameters == "2") {
      ++clears_;
      for (auto& row : glyphs_) row.fill(Glyph{' ', foreground_, background_});
    } else if ((final == 'l' || final == 'h') && parameters == "?25") {
      cursorVisible_ = final == 'h';
    } else {
      ADD_FAILURE() << "unexpected sequence " << parameters << final;
    }
  }

  void sgr(int n) {
    if (n == 0) {
      foreground_ = background_ = 0;
    } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
      foreground_ = n;
    } else if (n >= 40 && n <= 47) {
      background_ = n;
    } else {
      ADD_FAILURE() << "unexpected SGR " << n;
    }
  }

  void put(char32_t code) {
    if (row_ < 1 || row_ > 25 || column_ < 1 || column_ > 80) {
      ADD_FAILURE() << "text outside the screen at " << row_ << "," << column_;
      return;
    }
    glyphs_[row_ - 1][column_ - 1] = Glyph{code, foreground_, background_};
    ++column_;
  }

  std::array<std::array<Glyph, 80>, 25> glyphs_{};
  int rows_;
  int row_ = 1, column_ = 1;
  int foreground_ = 0, background_ = 0;
  int bells_ = 0, clears_ = 0;
  bool cursorVisible_ = true;
};

// The SGR codes of the PC palette, written out colour by colour.
int foregroundSgr(int pc) {
  static const int codes[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  return codes[pc];
}
int backgroundSgr(int pc) {
  static const int codes[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  return codes[pc];
}

class ConsoleRenderingTest : public ConsoleTest {
 protected:
  // Applies every show to the VT screen and checks it equals the console's model.
  void expectTerminalShowsTheModel() {
    VtScreen vt;
    for (const std::string& bytes : terminal.shows) vt.apply(bytes);
    expectShowsTheModel(vt, console);
    EXPECT_EQ(1, vt.clears());
  }

  // The text area, its colours and the cursor of `vt` are the model's.
  static void expectShowsTheModel(const VtScreen& vt, const Console& console) {
    for (int row = 1; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const Cell& cell = console.cell(row, column);
        const VtScreen::Glyph& glyph = vt.at(row, column);
        ASSERT_EQ(cp437CodePoint(cell.byte), glyph.code) << row << "," << column;
        ASSERT_EQ(foregroundSgr(cell.foreground), glyph.foreground) << row << "," << column;
        ASSERT_EQ(backgroundSgr(cell.background), glyph.background) << row << "," << column;
      }
    }
    EXPECT_EQ(console.cursorRow(), vt.row());
    EXPECT_EQ(std::min(console.cursorColumn(), 80), vt.column());
    EXPECT_TRUE(vt.cursorVisible());
  }

  // A screen with colours, as the error box leaves it.
  void drawErrorBox() {
    console.clearScreen();
    console.locate(1, 23);
    console.writeLine("- K731 Parameter Loader -");
    console.setColours(15, 4);
    for (int row = 11; row <= 17; ++row) {
      console.locate(row, 20);
      console.write(std::string(40, ' '));
    }
    console.locate(12, 25);
    console.write("   Errore ");
  }
};

TEST_F(ConsoleRenderingTest, TerminalShowsTheModelAfterEveryKindOfChange) {
  console.clearScreen();
  console.locate(1, 23);
  console.writeLine("- K731 Parameter Loader -");
  expectTerminalShowsTheModel();
  for (int line = 0; line < 30; ++line) console.writeLine("line " + std::to_string(line));
  console.write(std::string(100, '.'));
  expectTerminalShowsTheModel();
  console.setColours(15, 4);
  for (int row = 11; row <= 17; ++row) {
    console.locate(row, 20);
    console.write(std::string(40, ' '));
  }
  console.locate(12, 25);
  console.write("   Errore ");
  console.writeNumber(53);
  console.writeLine("descrizione:");
  expectTerminalShowsTheModel();
  console.clearScreen();
  console.setColours(9, 6);
  console.write("\xC9\xCD\xBB\x01\x1b\x7f\xff");
  console.writeLine(kClosingAdvice);
  expectTerminalShowsTheModel();
}

TEST_F(ConsoleRenderingTest, EveryChangingOperationShowsOnceAndOthersNotAtAll) {
  struct Case {
    const char* name;
    std::function<void(Console&)> operation;
    std::size_t shows;
  } cases[] = {
      {"clearScreen", [](Console& c) { c.clearScreen(); }, 1},
      {"write that wraps and scrolls",
       [](Console& c) {
         c.locate(24, 1);
         c.write(std::string(200, 'w'));
       },
       2},  // the locate and the write
      {"writeLine", [](Console& c) { c.writeLine("text"); }, 1},
      {"writeNumber", [](Console& c) { c.writeNumber(-12); }, 1},
      {"beep", [](Console& c) { c.beep(); }, 1},
      {"locate elsewhere", [](Console& c) { c.locate(5, 5); }, 1},
      {"locate where the cursor is", [](Console& c) { c.locate(1, 1); }, 0},
      {"setColours", [](Console& c) { c.setColours(15, 4); }, 0},
      {"write of an empty text", [](Console& c) { c.write(""); }, 0},
      {"pollKey", [](Console& c) { c.pollKey(); }, 0},
      {"stepPause", [](Console& c) { c.stepPause(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal freshTerminal{clock};
    Console fresh{freshTerminal, clock};
    fresh.write("text");  // the first show, which clears the terminal, is behind us
    fresh.locate(1, 1);
    freshTerminal.shows.clear();
    c.operation(fresh);
    EXPECT_EQ(c.shows, freshTerminal.shows.size());
  }
}

TEST_F(ConsoleRenderingTest, OnlyTheFirstShowClearsTheTerminal) {
  console.write("a");
  console.clearScreen();
  console.writeLine("b");
  ASSERT_EQ(3u, terminal.shows.size());
  EXPECT_THAT(terminal.shows[0], ::testing::StartsWith("\x1b[0m\x1b[2J"));
  EXPECT_EQ(std::string::npos, terminal.shows[1].find("\x1b[2J"));
  EXPECT_EQ(std::string::npos, terminal.shows[2].find("\x1b[2J"));
}

TEST_F(ConsoleRenderingTest, OnlyChangedCellsAreDrawnAgain) {
  console.write("first");
  terminal.shows.clear();
  console.locate(1, 1);
  console.write("fiXst");
  ASSERT_EQ(2u, terminal.shows.size());
  EXPECT_EQ("\x1b[1;1H", terminal.shows[0]);
  EXPECT_EQ("\x1b[?25l\x1b[1;3HX\x1b[?25h\x1b[1;6H", terminal.shows[1]);
}

TEST_F(ConsoleRenderingTest, PaletteIndexesBecomeTheirAnsiColours) {
  struct Case {
    const char* name;
    int foreground, background;
    const char* sgr;
  } cases[] = {
      {"black on black", 0, 0, "\x1b[30;40m"},
      {"blue on red", 1, 4, "\x1b[34;41m"},
      {"green on cyan", 2, 3, "\x1b[32;46m"},
      {"cyan on blue", 3, 1, "\x1b[36;44m"},
      {"red on green", 4, 2, "\x1b[31;42m"},
      {"magenta on brown", 5, 6, "\x1b[35;43m"},
      {"brown on magenta", 6, 5, "\x1b[33;45m"},
      {"light grey on light grey", 7, 7, "\x1b[37;47m"},
      {"dark grey", 8, 0, "\x1b[90;40m"},
      {"light blue", 9, 0, "\x1b[94;40m"},
      {"light green", 10, 0, "\x1b[92;40m"},
      {"light cyan", 11, 0, "\x1b[96;40m"},
      {"light red", 12, 0, "\x1b[91;40m"},
      {"light magenta", 13, 0, "\x1b[95;40m"},
      {"yellow", 14, 0, "\x1b[93;40m"},
      {"bright white on red, the error box", 15, 4, "\x1b[97;41m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.setColours(c.foreground, c.background);
    console.write("X");
    EXPECT_THAT(terminal.shows.back(), ::testing::HasSubstr(std::string(c.sgr) + "X"));
  }
}

TEST_F(ConsoleRenderingTest, StartColoursAreGreyOnBlack) {
  console.write("A");
  EXPECT_THAT(terminal.shows[0], ::testing::HasSubstr("\x1b[37;40m"));
}

TEST_F(ConsoleRenderingTest, CellBytesShowAsGlyphs) {
  console.write(std::string("\x1b\x07\x0d\x0a\x00\xc9\x7f", 7));
  const std::string& shown = terminal.shows.back();
  EXPECT_THAT(shown, ::testing::HasSubstr("\u2190\u2022\u266A\u25D9 \u2554\u2302"));
}

// A controller reply or a file line holding control bytes and escape sequences must
// reach the terminal only as glyphs: the whole output has no raw byte below 0x20
// except the ESC of the console's own sequences (all well formed) and the BEL of beep.
TEST_F(ConsoleRenderingTest, NoCellByteReachesTheTerminalAsAControl) {
  console.clearScreen();
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  console.write("\x1b[2J\x1b[31m\a\r\n\x1b]0;title\a");
  console.write(everyByte);
  console.beep();

  VtScreen vt;  // fails on any raw control byte or foreign sequence
  for (const std::string& bytes : terminal.shows) vt.apply(bytes);
  EXPECT_EQ(1, vt.clears()) << "only the console's own first clear";
  EXPECT_EQ(1, vt.bells()) << "only the beep";
  const std::string all = terminal.allShown();
  EXPECT_EQ(1u, std::count(all.begin(), all.end(), '\a'));
  EXPECT_EQ(0u, std::count(all.begin(), all.end(), '\r'));
  EXPECT_EQ(0u, std::count(all.begin(), all.end(), '\n'));
  EXPECT_EQ(0u, std::count(all.begin(), all.end(), '\0'));
  EXPECT_THAT(all, ::testing::HasSubstr("\u2190[2J"));
  expectTerminalShowsTheModel();
}

TEST_F(ConsoleRenderingTest, BeepRingsTheBellWithoutTouchingTheScreen) {
  console.write("a");
  terminal.shows.clear();
  console.beep();
  ASSERT_EQ(1u, terminal.shows.size());
  EXPECT_EQ("\a\x1b[1;2H", terminal.shows[0]);
  EXPECT_EQ(padded("a"), console.rowText(1));
}

TEST_F(ConsoleRenderingTest, StatusRowShowsOnRow25AndClearsToTheTerminalsBlank) {
  console.writeLine("screen");
  console.setColours(15, 4);
  console.locate(16, 25);
  console.showStatusRow("68: no such serial port");
  VtScreen vt;
  for (const std::string& bytes : terminal.shows) vt.apply(bytes);
  EXPECT_EQ(U'6', vt.at(25, 1).code);
  EXPECT_EQ(U't', vt.at(25, 23).code);
  for (int column : {1, 24, 80}) {
    EXPECT_EQ(97, vt.at(25, column).foreground) << column;
    EXPECT_EQ(41, vt.at(25, column).background) << column;
  }
  EXPECT_EQ(16, vt.row()) << "the cursor back at the box";
  EXPECT_EQ(25, vt.column());

  const std::size_t before = terminal.shows.size();
  console.clearStatusRow();
  ASSERT_EQ(before + 1, terminal.shows.size());
  EXPECT_EQ("\x1b[?25l\x1b[25;1H\x1b[0m\x1b[2K\x1b[?25h\x1b[16;25H", terminal.shows.back());
  vt.apply(terminal.shows.back());
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(U' ', vt.at(25, column).code);
    ASSERT_EQ(0, vt.at(25, column).background) << "the terminal's own colours";
  }
  console.clearStatusRow();
  EXPECT_EQ(before + 1, terminal.shows.size()) << "a blank status row is not cleared again";
  console.clearScreen();
  console.writeLine("next screen");
  expectTerminalShowsTheModel();
  for (std::size_t i = before + 1; i < terminal.shows.size(); ++i) {
    EXPECT_EQ(std::string::npos, terminal.shows[i].find("\x1b[25;")) << "row 25 stays unpainted";
  }
}

// A terminal of 24 rows has no row 25: the status row covers its last row while it
// shows, and that text row comes back whole when it goes, changes made meanwhile too.
TEST_F(ConsoleRenderingTest, StatusRowCoversRow24OnATerminalOf24Rows) {
  terminal.displayRows = 24;
  console.locate(24, 1);
  console.write("row 24 of the text");
  console.setColours(15, 4);
  console.locate(16, 25);
  console.showStatusRow("24: device timeout");
  console.locate(24, 1);
  console.write("changed");  // held back while the status row covers it
  console.locate(16, 25);
  VtScreen vt(24);
  for (const std::string& bytes : terminal.shows) vt.apply(bytes);
  EXPECT_EQ(U'2', vt.at(24, 1).code);
  EXPECT_EQ(U't', vt.at(24, 18).code);
  EXPECT_EQ(41, vt.at(24, 80).background);

  console.clearStatusRow();
  VtScreen after(24);
  for (const std::string& bytes : terminal.shows) after.apply(bytes);
  for (int column = 1; column <= 80; ++column) {
    const Cell& cell = console.cell(24, column);
    ASSERT_EQ(cp437CodePoint(cell.byte), after.at(24, column).code) << column;
    ASSERT_EQ(foregroundSgr(cell.foreground), after.at(24, column).foreground) << column;
    ASSERT_EQ(backgroundSgr(cell.background), after.at(24, column).background) << column;
  }
  EXPECT_EQ("changedof the text", console.rowText(24).substr(0, 18));
  EXPECT_EQ(16, after.row());
}

TEST_F(ConsoleRenderingTest, CursorPastTheEndShowsInColumn80) {
  console.write(std::string(80, 'x'));
  EXPECT_THAT(terminal.shows.back(), ::testing::EndsWith("\x1b[1;80H"));
  console.write("y");
  EXPECT_THAT(terminal.shows.back(), ::testing::EndsWith("\x1b[2;2H"));
}

// After a stop the terminal shows whatever the shell wrote there; the redraw alone
// must give the whole screen back, colours and cursor included.
TEST_F(ConsoleRenderingTest, RedrawAllShowsTheWholeScreenAgainInOneShow) {
  drawErrorBox();
  const std::size_t before = terminal.shows.size();
  console.redrawAll();
  ASSERT_EQ(before + 1, terminal.shows.size());
  EXPECT_THAT(terminal.shows.back(), ::testing::StartsWith("\x1b[0m\x1b[2J"));

  VtScreen vt;
  vt.apply("\x1b[33;45m\x1b[2J\x1b[24;1H$ fg\x1b[?25l");
  vt.apply(terminal.shows.back());
  expectShowsTheModel(vt, console);
  EXPECT_EQ(2, vt.clears());
}

TEST_F(ConsoleRenderingTest, RedrawAllBeforeAnythingIsShownShowsNothing) {
  console.redrawAll();
  EXPECT_TRUE(terminal.shows.empty());
  console.write("a");
  ASSERT_EQ(1u, terminal.shows.size());
  EXPECT_THAT(terminal.shows[0], ::testing::StartsWith("\x1b[0m\x1b[2J"));
}

// A stop while the output is full comes in the middle of a show. The rest of that
// show's bytes still go out after the continue, so the redraw must follow them: drawn
// before them, it would be overwritten by half an escape sequence.
TEST_F(ConsoleRenderingTest, RedrawAllDuringAShowComesAfterThatShow) {
  struct StoppedMidShow : FakeTerminal {
    using FakeTerminal::FakeTerminal;
    void show(std::string_view bytes) override {
      if (console == nullptr) return FakeTerminal::show(bytes);
      Console* stopped = std::exchange(console, nullptr);
      FakeTerminal::show(bytes.substr(0, bytes.size() / 2));
      stopped->redrawAll();  // the continue, while the show waits for the output
      FakeTerminal::show(bytes.substr(bytes.size() / 2));
    }
    Console* console = nullptr;
  };
  StoppedMidShow slowTerminal{clock};
  Console slow{slowTerminal, clock};
  slow.writeLine("- K731 Parameter Loader -");
  slowTerminal.console = &slow;
  slow.setColours(15, 4);
  slow.write("   Errore ");

  ASSERT_EQ(4u, slowTerminal.shows.size());
  EXPECT_EQ(std::string::npos, slowTerminal.shows[2].find("\x1b[2J"));
  EXPECT_THAT(slowTerminal.shows[3], ::testing::StartsWith("\x1b[0m\x1b[2J"));
  VtScreen vt;
  vt.apply(slowTerminal.allShown());
  expectShowsTheModel(vt, slow);
  EXPECT_EQ(2, vt.clears());
}

// A terminal may learn of a change of its size while the console counts the keys
// waiting at the start of a show (the Windows console tells it among the key events).
// The redraw it asks for then comes after that show, never inside it.
TEST_F(ConsoleRenderingTest, RedrawAllAskedWhileTheKeysAreCountedComesAfterThatShow) {
  struct ResizedWhileCounting : FakeTerminal {
    using FakeTerminal::FakeTerminal;
    std::size_t keyBytesWaiting() const override {
      if (Console* resized = std::exchange(console, nullptr)) resized->redrawAll();
      return FakeTerminal::keyBytesWaiting();
    }
    mutable Console* console = nullptr;
  };
  ResizedWhileCounting resizedTerminal{clock};
  Console resized{resizedTerminal, clock};
  resized.writeLine("- K731 Parameter Loader -");
  resizedTerminal.console = &resized;
  resized.setColours(15, 4);
  resized.write("   Errore ");

  ASSERT_EQ(3u, resizedTerminal.shows.size());
  EXPECT_EQ(std::string::npos, resizedTerminal.shows[1].find("\x1b[2J"));
  EXPECT_THAT(resizedTerminal.shows[2], ::testing::StartsWith("\x1b[0m\x1b[2J"));
  VtScreen vt;
  vt.apply(resizedTerminal.allShown());
  expectShowsTheModel(vt, resized);
}

// Below 80 x 24 the rows would wrap and scroll into a muddle: one line asks for room,
// the model goes on unshown, and the whole screen comes back once there is room.
TEST_F(ConsoleRenderingTest, TooSmallTerminalGetsOneLineAndTheWholeScreenWhenLargeAgain) {
  drawErrorBox();
  struct Size {
    int columns;
    int rows;
    const char* found;
  };
  for (const Size& size : {Size{79, 25, "79x25"}, Size{120, 23, "120x23"}, Size{40, 10, "40x10"}}) {
    SCOPED_TRACE(size.found);
    terminal.displayColumns = size.columns;
    terminal.displayRows = size.rows;
    console.redrawAll();
    EXPECT_EQ(std::string("\x1b[0m\x1b[2J\x1b[1;1HPlease make the terminal at least 80x24 (it is ") +
                  size.found + ")",
              terminal.shows.back());
  }
  const std::size_t asked = terminal.shows.size();
  console.write(" 53 descrizione:");
  console.beep();
  EXPECT_EQ(asked, terminal.shows.size()) << "nothing drawn over the request";

  terminal.displayColumns = 80;
  terminal.displayRows = 24;
  console.redrawAll();
  ASSERT_EQ(asked + 1, terminal.shows.size());
  EXPECT_THAT(terminal.shows.back(), ::testing::StartsWith("\x1b[0m\x1b[2J"));
  VtScreen vt;
  vt.apply(terminal.allShown());
  expectShowsTheModel(vt, console);
  EXPECT_EQ(1, vt.bells()) << "the bell held back rings with the screen";
}

// The status row stands on the terminal's last row; the repaint puts it there anew.
TEST_F(ConsoleRenderingTest, RepaintPutsTheStatusRowOnTheLastRowOfTheNewSize) {
  drawErrorBox();
  console.showStatusRow("53: file not found");
  terminal.displayRows = 24;
  console.redrawAll();
  VtScreen vt(24);
  vt.apply(terminal.shows.back());
  EXPECT_EQ(U'5', vt.at(24, 1).code);
  EXPECT_EQ(41, vt.at(24, 80).background);

  terminal.displayRows = 25;
  console.redrawAll();
  VtScreen tall;
  tall.apply(terminal.shows.back());
  EXPECT_EQ(U'5', tall.at(25, 1).code);
  EXPECT_EQ(cp437CodePoint(console.cell(24, 1).byte), tall.at(24, 1).code);
}


// Once told to carry on, a display that fails is given up for good: the failure of a
// write, or a terminal that hung up, is kept as the reason and nothing more is tried;
// a signal that ends the run while a write waits still ends it. Before, each failure
// leaves the operation that met it, as it always did.
TEST(ConsoleDisplayTest, ADisplayThatFailsOnceTheRunCarriesOnIsGivenUpForGood) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string lost;  ///< why it was given up; empty: the failure leaves the write
  };
  const Case cases[] = {
      {"a reader gone",
       [] { throw std::system_error(EPIPE, std::generic_category(), "standard output"); },
       std::system_error(EPIPE, std::generic_category(), "standard output").what()},
      {"a terminal hung up", [] { throw ProgramEnd{exit_status::kKeyboardEnded}; },
       "terminal: it went away"},
      {"a signal while the write waited", [] { throw ProgramEnd{exit_status::kSignalBase + 15}; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    int tries = 0;
    auto failingAfterOne = [&](std::string_view) {
      if (++tries > 1) c.failure();
    };
    FakeTerminal before(clock);
    before.beforeShow = failingAfterOne;
    Console unprepared(before, clock);
    unprepared.writeLine("shown");
    EXPECT_ANY_THROW(unprepared.writeLine("fails"));
    EXPECT_EQ("", unprepared.displayLost());

    tries = 0;
    FakeTerminal display(clock);
    display.beforeShow = failingAfterOne;
    Console console(display, clock);
    console.writeLine("shown");
    console.carryOnWithoutDisplay();
    if (c.lost.empty()) {
      EXPECT_THROW(console.writeLine("fails"), ProgramEnd);
      continue;
    }
    console.writeLine("fails");
    console.writeLine("not tried");
    console.clearScreen();
    EXPECT_EQ(c.lost, console.displayLost());
    EXPECT_EQ(2, tries);
    EXPECT_EQ(1u, display.shows.size());
  }
}

}  // namespace
}  // namespace k731
