#include "console/rendered_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/fake_terminal.h"
#include "platform/fake_clock.h"

namespace k731 {
namespace {

// A Console on a fake terminal, its every show fed to a RenderedScreen: after each step
// the cells rebuilt from the bytes must be the Console's own, glyph and colours.
class RenderedScreenTest : public ::testing::Test {
 protected:
  void takeShows() {
    for (; taken_ < terminal.shows.size(); ++taken_) screen.feed(terminal.shows[taken_]);
  }

  /// Every cell, glyph and colours, as the console's model holds it. On a terminal of 24
  /// rows a status row that shows stands on row 24, over that text row.
  ::testing::AssertionResult agreesWithConsole(bool statusOnRow24 = false) {
    takeShows();
    for (int row = 1; row <= Console::kRows; ++row) {
      const int modelRow = statusOnRow24 && row == Console::kTextRows ? Console::kStatusRow : row;
      if (statusOnRow24 && row == Console::kStatusRow) continue;
      for (int column = 1; column <= Console::kColumns; ++column) {
        const Cell& model = console.cell(modelRow, column);
        const RenderedScreen::Cell expected{cp437CodePoint(model.byte),
                                            static_cast<std::uint8_t>(model.foreground | model.background << 4)};
        if (screen.cell(row, column) != expected) {
          return ::testing::AssertionFailure()
                 << "cell " << row << "," << column << ": glyph U+" << std::hex
                 << static_cast<int>(screen.cell(row, column).glyph) << " attribute "
                 << static_cast<int>(screen.cell(row, column).attribute) << ", the console has byte "
                 << static_cast<int>(model.byte) << " attribute " << static_cast<int>(expected.attribute);
        }
      }
    }
    const int column = std::min(console.cursorColumn(), Console::kColumns);
    if (screen.cursorRow() != console.cursorRow() || screen.cursorColumn() != column) {
      return ::testing::AssertionFailure() << "cursor at " << screen.cursorRow() << ","
                                           << screen.cursorColumn() << ", the console's at "
                                           << console.cursorRow() << "," << column;
    }
    if (screen.unknownSequences() != 0) {
      return ::testing::AssertionFailure() << screen.unknownSequences() << " sequences not understood";
    }
    return ::testing::AssertionSuccess();
  }

  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
  RenderedScreen screen;

 private:
  std::size_t taken_ = 0;
};

TEST_F(RenderedScreenTest, RebuildsEveryStepOfTheConsoleCellForCell) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"title", [&] { console.clearScreen(); console.locate(1, 23); console.writeLine("- K731 Parameter Loader -"); }},
      {"all 256 bytes, control bytes and ESC included", [&] { console.write(everyByte); }},
      {"every colour pair", [&] {
         for (int background = 0; background < 8; ++background) {
           for (int foreground = 0; foreground < 16; ++foreground) {
             console.setColours(foreground, background);
             console.write("#");
           }
         }
       }},
      {"a number and the bell", [&] { console.writeNumber(-2147483648LL); console.beep(); }},
      {"red box cleared", [&] { console.setColours(15, 4); console.clearScreen(); console.locate(11, 20); console.write("   Errore  24"); }},
      {"scrolling past row 24", [&] {
         console.setColours(7, 0);
         for (int line = 0; line < 30; ++line) console.writeLine("line " + std::to_string(line));
       }},
      {"a character in column 80 and the cursor past it", [&] { console.locate(24, 78); console.write("abc"); }},
      {"redrawn whole", [&] { console.redrawAll(); }},
      {"the status row in the box's colours", [&] { console.setColours(15, 4); console.showStatusRow("53: file not found"); }},
      {"the status row replaced by a shorter one", [&] { console.showStatusRow("24: device timeout"); }},
      {"the status row blanked in the terminal's own colours", [&] { console.clearStatusRow(); }},
      {"the screen drawn over after the status row", [&] { console.setColours(14, 1); console.clearScreen(); console.write("next"); }},
      {"the status row, then the whole screen redrawn", [&] { console.showStatusRow("cause"); console.redrawAll(); }},
      {"the status row blanked after a redraw", [&] { console.clearStatusRow(); }},
      {"the terminal too small, then large enough again", [&] {
         terminal.displayColumns = 70;
         console.redrawAll();
         console.write("unseen");
         terminal.displayColumns = 80;
         console.redrawAll();
       }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    ASSERT_TRUE(agreesWithConsole());
  }
  EXPECT_EQ(1, screen.bells());
}

// A terminal of 24 rows: the status row stands on its last row, over text row 24, and
// gives that row back when it is blanked.
TEST_F(RenderedScreenTest, RebuildsTheStatusRowOverTheLastRowOfA24RowTerminal) {
  terminal.displayRows = 24;
  console.clearScreen();
  console.locate(24, 1);
  console.write("text row 24");
  ASSERT_TRUE(agreesWithConsole());
  console.setColours(15, 4);
  console.showStatusRow("68: no such serial port");
  ASSERT_TRUE(agreesWithConsole(/*statusOnRow24=*/true));
  console.clearStatusRow();
  ASSERT_TRUE(agreesWithConsole());
}

// Without colour (NO_COLOR) the Windows console shows what a terminal does: the text
// in the console's own colours, the box in reverse video.
TEST(RenderedScreenNoColourTest, ShowsTheBoxInReverseVideo) {
  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock, Drawing::kNoColour};
  RenderedScreen screen;
  console.writeLine("- Verify Failed");
  console.setColours(15, 4);
  console.locate(12, 25);
  console.write("   Errore ");
  for (const std::string& shown : terminal.shows) screen.feed(shown);
  EXPECT_EQ(0x07, screen.cell(1, 1).attribute);
  EXPECT_EQ(0x70, screen.cell(12, 25).attribute);
  EXPECT_EQ(0, screen.unknownSequences());
}

TEST_F(RenderedScreenTest, MarksOnlyTheRowsWrittenSinceTheLastShow) {
  console.clearScreen();
  takeShows();
  for (int row = 1; row <= RenderedScreen::kRows; ++row) EXPECT_TRUE(screen.rowChanged(row)) << row;
  screen.markShown();
  console.locate(7, 5);
  console.write("x");
  takeShows();
  for (int row = 1; row <= RenderedScreen::kRows; ++row) EXPECT_EQ(row == 7, screen.rowChanged(row)) << row;
  screen.markShown();
  console.locate(9, 1);  // a cursor move changes no cell
  takeShows();
  for (int row = 1; row <= RenderedScreen::kRows; ++row) EXPECT_FALSE(screen.rowChanged(row)) << row;
  EXPECT_EQ(9, screen.cursorRow());
}

TEST(RenderedScreenBytesTest, FollowsTheSequencesAcrossFeedsAndCountsWhatItDoesNotKnow) {
  struct Case {
    const char* what;
    std::vector<std::string> feeds;
    char16_t glyph;  // at row 2, column 3
    std::uint8_t attribute;
    bool cursorVisible;
    int unknown;
  } cases[] = {
      {"a glyph cut between feeds", {"\x1b[2;3H\xe2\x95", "\x94"}, u'\u2554', 0x07, true, 0},
      {"a sequence cut between feeds", {"\x1b[2;", "3H\x1b[9", "7;41mA"}, u'A', 0x4F, true, 0},
      {"SGR 0 back to the start's colours", {"\x1b[31;42m\x1b[0m\x1b[2;3HB"}, u'B', 0x07, true, 0},
      {"the cursor hidden", {"\x1b[?25l\x1b[2;3HC"}, u'C', 0x07, false, 0},
      {"the whole row erased in SGR 0's colours", {"\x1b[2;3HD\x1b[31;44m\x1b[0m\x1b[2K"}, u' ', 0x07, true, 0},
      {"the whole row erased in the colours set", {"\x1b[2;3HD\x1b[97;41m\x1b[2K"}, u' ', 0x4F, true, 0},
      {"erase to the end of the line is not the Console's", {"\x1b[2;3HD\x1b[K"}, u'D', 0x07, true, 1},
      {"a line feed is not the Console's", {"\x1b[2;3HE\n"}, u'E', 0x07, true, 1},
      {"a bad byte in UTF-8", {"\x1b[2;3H\xe2\x41"}, u'\uFFFD', 0x07, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RenderedScreen screen;
    for (const std::string& bytes : c.feeds) screen.feed(bytes);
    EXPECT_EQ(c.glyph, screen.cell(2, 3).glyph);
    EXPECT_EQ(c.attribute, screen.cell(2, 3).attribute);
    EXPECT_EQ(c.cursorVisible, screen.cursorVisible());
    EXPECT_EQ(c.unknown, screen.unknownSequences());
  }
}

}  // namespace
}  // namespace k731
