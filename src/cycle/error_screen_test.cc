#include "cycle/error_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/fake_clock.h"
#include "console/fake_terminal.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

class ErrorScreenTest : public testing::Test {
 protected:
  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
  KeyWaits keyboard{console, clock, {}};
  int closes = 0;
  std::string statusRowAtClose;
  ErrorScreen screen{console,
                     [this] {
                       ++closes;
                       statusRowAtClose = console.rowText(Console::kStatusRow);
                     },
                     keyboard};
};

std::string padded(std::string text) {
  text.resize(Console::kColumns, ' ');
  return text;
}

TEST_F(ErrorScreenTest, BoxTextsForEachDescription) {
  struct Case {
    int number;
    const char* row12;
    const char* row14;
  };
  const Case cases[] = {
      {53, "   Errore  53 descrizione:", "    File not Found !!!"},
      {61, "   Errore  61 descrizione:", "        Disk Full !!! "},
      {64, "   Errore  64 descrizione:", "   Invalid  File Name !!!"},
      {55, "   Errore  55 descrizione:", "    File already opened !!!"},
      {62, "   Errore  62 descrizione:", "    Error not identified"},
      {255, "   Errore  255 descrizione:", "    Error not identified"},  // ends at column 51
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    terminal.answerKeyWait("k");
    screen.show(OperationError(c.number));
    std::string row12 = console.rowText(12);
    EXPECT_EQ(c.row12, row12.substr(24, std::string(c.row12).size()));
    EXPECT_EQ(std::string(59 - 24 - std::string(c.row12).size(), ' '),
              row12.substr(24 + std::string(c.row12).size(), 59 - 24 - std::string(c.row12).size()));
    EXPECT_EQ(c.row14, console.rowText(14).substr(24, std::string(c.row14).size()));
    EXPECT_EQ("  Press a key to continue ", console.rowText(16).substr(24, 26));
    EXPECT_EQ(0u, terminal.keyBytesLeft());
  }
  EXPECT_EQ(6, closes);
  EXPECT_EQ(15, console.cell(12, 25).foreground);
  EXPECT_EQ(4, console.cell(12, 25).background);
}

// The box says "Error not identified" for most numbers; the status row says what
// failed, with the file or port and what the OS said, in the box's colours.
TEST_F(ErrorScreenTest, StatusRowGivesTheCauseWhileTheBoxWaits) {
  const std::string longName = "/work/" + std::string(70, 'd') + "/518244.txt";
  struct Case {
    const char* name;
    OperationError error;
    std::string row25;
  };
  const Case cases[] = {
      {"port missing", OperationError(68, "/dev/pts/170: No such file or directory"),
       "68: no such serial port: /dev/pts/170: No such file or directory"},
      {"listing missing", OperationError(53, "518244B.txt: No such file or directory"),
       "53: file not found: 518244B.txt: No such file or directory"},
      {"controller stopped answering",
       OperationError(24, "/dev/pts/170: no character from the controller in 5 s"),
       "24: device timeout: /dev/pts/170: no character from the controller in 5 s"},
      {"directory at a file's name",
       OperationError(75, "transfer.txt: not a regular file but a directory"),
       "75: path or file access error: transfer.txt: not a regular file but a directory"},
      {"no diagnostic", OperationError(5), "5: value out of range"},
      {"number without a meaning", OperationError(255, "?"), "255: unknown error: ?"},
      {"cut to the row", OperationError(53, longName + ": No such file or directory"),
       "53: file not found: " + longName.substr(0, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shownWhileWaiting;
    Cell firstWhileWaiting, lastWhileWaiting;
    terminal.pressKeys("k", std::chrono::seconds(1));
    terminal.onWait = [&] {
      shownWhileWaiting = console.rowText(Console::kStatusRow);
      firstWhileWaiting = console.cell(Console::kStatusRow, 1);
      lastWhileWaiting = console.cell(Console::kStatusRow, 80);
    };
    screen.show(c.error);
    terminal.onWait = nullptr;
    EXPECT_EQ(padded(c.row25), shownWhileWaiting);
    for (const Cell& cell : {firstWhileWaiting, lastWhileWaiting}) {
      EXPECT_EQ(ErrorScreen::kForeground, cell.foreground);
      EXPECT_EQ(ErrorScreen::kBackground, cell.background);
    }
    EXPECT_EQ(std::string(80, ' '), statusRowAtClose) << "blank before the channels close";
    EXPECT_EQ(Cell{}, console.cell(Console::kStatusRow, 1));
    EXPECT_EQ(Cell{}, console.cell(Console::kStatusRow, 80));
  }
}

TEST_F(ErrorScreenTest, ColoursStayRedAfterTheBox) {
  terminal.answerKeyWait("k");
  screen.show(OperationError(5));
  console.clearScreen();
  EXPECT_EQ(4, console.cell(1, 1).background);
  EXPECT_EQ(4, console.cell(24, 80).background);
  console.write("x");
  EXPECT_EQ(15, console.cell(1, 1).foreground);
}

// A key pressed while the failing step ran was meant for that step's screen.
TEST_F(ErrorScreenTest, KeyPressedBeforeTheBoxLeavesItStanding) {
  terminal.pressKeys("z");
  terminal.pressKeys("k", std::chrono::seconds(2));
  std::string promptWhileWaiting;
  terminal.onWait = [&] { promptWhileWaiting = console.rowText(16).substr(24, 26); };
  screen.show(OperationError(24));
  EXPECT_EQ("  Press a key to continue ", promptWhileWaiting);
  EXPECT_EQ(1, closes);
  EXPECT_EQ(Clock::Duration(std::chrono::seconds(2)), clock.elapsed()) << "dismissed by the k";
  EXPECT_EQ(0u, terminal.keyBytesLeft());
}

// The operator answers the box's key prompt the moment it shows: nothing drawn after it
// may turn that key into one typed before the box.
TEST_F(ErrorScreenTest, KeyPressedTheMomentThePromptShowsDismissesTheBox) {
  struct QuickOperator : FakeTerminal {
    using FakeTerminal::FakeTerminal;
    void show(std::string_view bytes) override {
      FakeTerminal::show(bytes);
      if (!pressed && console->rowText(16).find("Press a key to continue") != std::string::npos) {
        pressKeys("k");
        pressed = true;
      }
    }
    const Console* console = nullptr;
    bool pressed = false;
  };
  QuickOperator quick{clock};
  Console quickConsole{quick, clock};
  quick.console = &quickConsole;
  int dismissed = 0;
  KeyWaits quickKeys{quickConsole, clock, {}};
  ErrorScreen box(quickConsole, [&] { ++dismissed; }, quickKeys);
  box.show(OperationError(53, "518244.txt: No such file or directory"));
  EXPECT_EQ(1, dismissed);
  EXPECT_EQ(Clock::Duration::zero(), clock.elapsed());
}

TEST_F(ErrorScreenTest, ChannelsCloseOnlyAfterTheKey) {
  EXPECT_THROW(screen.show(OperationError(53)), ProgramEnd);  // the keyboard ended
  EXPECT_EQ(0, closes);
}

// The shell's prompt comes on row 25 after the end: the cause must not stay under it.
TEST_F(ErrorScreenTest, EndWhileTheBoxWaitsBlanksTheStatusRowToo) {
  terminal.onWait = [&] { EXPECT_NE(Cell{}, console.cell(Console::kStatusRow, 1)); };
  // the keyboard ends while the box waits
  EXPECT_THROW(screen.show(OperationError(53, "518244.txt: No such file or directory")), ProgramEnd);
  EXPECT_EQ(std::string(80, ' '), console.rowText(Console::kStatusRow));
  EXPECT_EQ(Cell{}, console.cell(Console::kStatusRow, 1));
  EXPECT_NE(std::string::npos, terminal.shows.back().find("\x1b[25;1H\x1b[0m\x1b[2K"));
}

// A test bench has nobody to press the key: the box stands one second with its cause,
// asks for no key and takes none, and the channels close as after a key.
TEST_F(ErrorScreenTest, OnATestBenchTheBoxStandsOneSecond) {
  KeyWaits bench{console, clock, {1, true}};
  ErrorScreen benchScreen{console, [this] { ++closes; }, bench};
  terminal.pressKeys("k");
  terminal.onWait = [] { ADD_FAILURE() << "the keyboard is waited on"; };
  const auto before = clock.elapsed();
  benchScreen.show(OperationError(53));
  EXPECT_EQ(KeyWaits::kBoxTime, clock.elapsed() - before);
  EXPECT_EQ(1u, terminal.keyBytesLeft()) << "the key stays unread";
  EXPECT_EQ("   Errore  53 descrizione:", console.rowText(12).substr(24, 26));
  EXPECT_EQ(std::string(40, ' '), console.rowText(16).substr(19, 40)) << "no key asked for";
  EXPECT_EQ(4, console.cell(16, 25).background) << "the box's row all the same";
  EXPECT_EQ(1, closes);
  EXPECT_EQ(std::string(80, ' '), console.rowText(Console::kStatusRow));
}

TEST_F(ErrorScreenTest, FailureWhileBusyIsFatal) {
  ErrorScreen failing(console, [] { throw OperationError(25, "port gone"); }, keyboard);
  terminal.answerKeyWait("k");
  try {
    failing.show(OperationError(53));
    FAIL() << "no fatal failure";
  } catch (const FatalFailure& fatal) {
    EXPECT_STREQ("error 25 while the error box showed error 53 (port gone)", fatal.what());
  }
}

}  // namespace
}  // namespace k731
