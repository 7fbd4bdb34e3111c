// The size of the operator's terminal: the screens need 80 x 24. A smaller terminal is
// refused at the start; one made smaller while the loader runs gets one line asking for
// room, and the whole screen back once it is large enough.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace k731e2e {
namespace {

constexpr std::string_view kConnectScreen = "Then press any key to continue";

TEST_F(SimulatedControllerTest, TerminalSmallerThan80x24IsRefusedBeforeAnyScreen) {
  sim = std::make_unique<Simulator>(dir, std::vector<std::string>{});
  ASSERT_FALSE(sim->device().empty());
  for (const ConsoleSize size : {ConsoleSize{79, 24}, ConsoleSize{80, 23}}) {
    const std::string found = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(found);
    loader = std::make_unique<Loader>(dir, std::vector<std::string>{"--port", sim->device()},
                                      Keyboard::kTerminal, std::vector<std::string>{}, size);
    EXPECT_TRUE(loader->exitsWith(2));
    EXPECT_EQ(loader->errorOutput(), "k731-loader: terminal: " + found +
                                         " (columns x rows); the screens need 80x24\n");
    EXPECT_EQ(loader->output(), "") << "no screen, not even a clear";
  }
  EXPECT_EQ(finishedLog().bytesFromLoader(), "") << "the port was never used";
}

TEST_F(SimulatedControllerTest, TerminalMadeSmallerAsksForRoomAndGetsTheScreenBackWhenLarger) {
  K731_SKIP_ON_WINDOWS(
      "wine's console does not follow a resize of its pseudo-terminal (no window event comes); the window event is unit-tested");
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(loader->shows(kConnectScreen));

  loader->resizeConsole(60, 20);
  ASSERT_TRUE(loader->shows("Please make the terminal at least 80x24 (it is 60x20)"));
  EXPECT_FALSE(loader->screen().contains(kConnectScreen)) << "the one line alone";
  loader->type("x");  // not an answer to a screen that cannot be seen
  EXPECT_TRUE(loader->watchUntil(deadlineIn(300ms)));  // taken while the line stands
  loader->resizeConsole(80, 22);
  ASSERT_TRUE(loader->shows("Please make the terminal at least 80x24 (it is 80x22)"));

  loader->resizeConsole(80, 24);
  ASSERT_TRUE(loader->shows(kConnectScreen));
  EXPECT_TRUE(showsConnectScreen(loader->screen()));
  EXPECT_FALSE(loader->screen().contains("Please make the terminal"));
  EXPECT_TRUE(loader->watchUntil(deadlineIn(500ms)));
  EXPECT_FALSE(loader->screen().contains("- READING CONTROLLER INFORMATION: "));

  loader->resizeConsole(132, 43);  // larger is fine: the same screen, drawn afresh
  ASSERT_TRUE(loader->watchUntil(deadlineIn(300ms)));
  EXPECT_TRUE(showsConnectScreen(loader->screen()));
  loader->type("x");
  ASSERT_TRUE(loader->shows(kModelPrompt));
  loader->type("1\r");
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
}

}  // namespace
}  // namespace k731e2e
