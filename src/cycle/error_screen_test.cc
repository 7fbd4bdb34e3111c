#include "cycle/error_screen.h"

#include <gtest/gtest.h>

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
  int closes = 0;
  ErrorScreen screen{console, [this] { ++closes; }};
};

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
    terminal.pressKeys("k");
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

TEST_F(ErrorScreenTest, ColoursStayRedAfterTheBox) {
  terminal.pressKeys("k");
  screen.show(OperationError(5));
  console.clearScreen();
  EXPECT_EQ(4, console.cell(1, 1).background);
  EXPECT_EQ(4, console.cell(24, 80).background);
  console.write("x");
  EXPECT_EQ(15, console.cell(1, 1).foreground);
}

TEST_F(ErrorScreenTest, KeyPressedBeforeTheBoxDismissesIt) {
  terminal.pressKeys("z");
  screen.show(OperationError(24));
  EXPECT_EQ(1, closes);
  EXPECT_EQ(Clock::Duration::zero(), clock.elapsed());
}

TEST_F(ErrorScreenTest, ChannelsCloseOnlyAfterTheKey) {
  EXPECT_THROW(screen.show(OperationError(53)), ProgramEnd);  // the keyboard ended
  EXPECT_EQ(0, closes);
}

TEST_F(ErrorScreenTest, FailureWhileBusyIsFatal) {
  ErrorScreen failing(console, [] { throw OperationError(25, "port gone"); });
  terminal.pressKeys("k");
  try {
    failing.show(OperationError(53));
    FAIL() << "no fatal failure";
  } catch (const FatalFailure& fatal) {
    EXPECT_STREQ("error 25 while the error box showed error 53 (port gone)", fatal.what());
  }
}

}  // namespace
}  // namespace k731
