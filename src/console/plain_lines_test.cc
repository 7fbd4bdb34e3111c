// The console's two drawings besides colour: plain lines for an output that is no
// terminal (a test bench's file), and a screen without colour (NO_COLOR).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "platform/fake_clock.h"

namespace k731 {
namespace {

class PlainLinesTest : public ::testing::Test {
 protected:
  std::string lines() {
    console.finishOutput();
    return terminal.allShown();
  }

  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock, Drawing::kPlainLines};
};

// A cycle's screen as a script keeps it: each line whole, in the order written, the
// value beside its label, the dots on their step's line past column 80.
TEST_F(PlainLinesTest, TheScreensTextsComeAsTheLinesTheyFormOnTheScreen) {
  console.clearScreen();
  console.locate(1, 23);
  console.writeLine("- K731 Parameter Loader -");
  console.locate(3, 1);
  console.writeLine("- READING CONTROLLER INFORMATION: ");
  console.writeLine("  Actual Parameter Listing Code: ");
  console.locate(console.cursorRow() - 1, 40);
  console.writeLine("518244");
  console.writeLine("");
  console.writeLine("- Loading Parameter Listing on the Controller");
  for (int dot = 0; dot < 100; ++dot) console.write(".");
  console.writeLine("");
  console.writeLine("- Verify OK");

  EXPECT_EQ(std::string(22, ' ') + "- K731 Parameter Loader -\n"
            "- READING CONTROLLER INFORMATION:\n"
            "  Actual Parameter Listing Code:" + std::string(7, ' ') + "518244\n"
            "\n"
            "- Loading Parameter Listing on the Controller\n" +
                std::string(100, '.') + "\n"
            "- Verify OK\n",
            lines());
  EXPECT_EQ(std::string::npos, terminal.allShown().find('\x1b'));
}

// The error box: its blank background is no line; its texts and the cause are.
TEST_F(PlainLinesTest, AnErrorBoxGivesItsTextsAndTheCauseButNoBlankRows) {
  console.writeLine("- Loading Parameter Listing on the Controller");
  console.write("....");
  console.setColours(15, 4);
  console.showStatusRow("53: file not found: 518244.txt is not in /srv/k731");
  for (int row = 11; row <= 17; ++row) {
    console.locate(row, 20);
    console.write(std::string(40, ' '));
  }
  console.locate(12, 25);
  console.write("   Errore ");
  console.writeNumber(53);
  console.writeLine("descrizione:");
  console.locate(14, 25);
  console.writeLine("    File not Found !!!");
  console.locate(16, 25);
  console.write("  Press a key to continue ");
  console.clearStatusRow();

  EXPECT_EQ("- Loading Parameter Listing on the Controller\n"
            "....\n"
            "53: file not found: 518244.txt is not in /srv/k731\n" +
                std::string(27, ' ') + "Errore  53 descrizione:\n" + std::string(28, ' ') +
                "File not Found !!!\n" + std::string(26, ' ') + "Press a key to continue\n",
            lines());
}

// Bytes from the controller or a file are their glyphs, never control characters.
TEST_F(PlainLinesTest, ControlBytesAreTheirGlyphsAndNothingElseIsWritten) {
  console.writeLine("SN\x1b[2J\x07");
  console.beep();
  console.redrawAll();
  EXPECT_EQ("SN\u2190[2J\u2022\n", lines());
  EXPECT_EQ("", console.terminalSizeProblem());
}

TEST(NoColourTest, TheScreenHasNoColourAndTheBoxIsInReverseVideo) {
  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock, Drawing::kNoColour};
  console.writeLine("- Verify Failed");
  console.setColours(15, 4);
  console.locate(12, 25);
  console.write("   Errore ");
  const std::string shown = terminal.allShown();
  EXPECT_FALSE(std::regex_search(shown, std::regex("\x1b\\[[0-9;]*(3|4|9|10)[0-7][;m]")))
      << "no colour";
  const std::size_t plain = shown.find("\x1b[0m");
  const std::size_t reverse = shown.find("\x1b[0;7m");
  ASSERT_NE(std::string::npos, plain);
  ASSERT_NE(std::string::npos, reverse);
  EXPECT_LT(plain, shown.find("- Verify Failed"));
  EXPECT_LT(reverse, shown.find("   Errore "));
  EXPECT_GT(reverse, shown.find("- Verify Failed"));
}

}  // namespace
}  // namespace k731
