#include "console/keyless_terminal.h"

#include <gtest/gtest.h>

#include <chrono>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "platform/fake_clock.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

// A test bench's console: the screen reaches the display, the keys never reach the run,
// even an ended input (a script's /dev/null), and a timed key wait lasts its whole time.
TEST(KeylessTerminalTest, ShowsTheScreenAndTakesNoKey) {
  FakeClock clock;
  FakeTerminal display{clock};
  display.pressKeys("x");
  display.endInput();
  KeylessTerminal keyless{display, clock};
  Console console{keyless, clock};

  console.writeLine("- K731 Parameter Loader -");
  EXPECT_NE(std::string::npos, display.allShown().find("- K731 Parameter Loader -"));
  EXPECT_EQ("", console.pollKey());
  EXPECT_FALSE(console.waitForKeyWithin(1s));
  EXPECT_EQ(1s, clock.elapsed());
  EXPECT_EQ(1u, display.keyBytesLeft());
  EXPECT_TRUE(display.waits.empty()) << "the display's keyboard is never waited on";
  EXPECT_EQ(1, endStatusOf([&] { console.waitForKey(); })) << "no key will ever come";
  display.displayRows = 24;
  EXPECT_EQ(24, keyless.rows());
}

}  // namespace
}  // namespace k731
