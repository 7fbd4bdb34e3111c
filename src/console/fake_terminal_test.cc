#include "console/fake_terminal.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/program_end.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;


class FakeTerminalTest : public ::testing::Test {
 protected:
  FakeClock clock;
  FakeTerminal terminal{clock};
};

TEST_F(FakeTerminalTest, KeysArriveInTimeOrderAndTheClockMovesToEach) {
  terminal.pressKeys("b", 2s);
  terminal.pressKeys("a", 1s);
  EXPECT_EQ("", terminal.readInput());
  EXPECT_TRUE(terminal.waitForInput(std::nullopt));
  EXPECT_EQ(Clock::Duration(1s), clock.elapsed());
  EXPECT_EQ("a", terminal.readInput());
  EXPECT_FALSE(terminal.waitForInput(clock.now() + 500ms));
  EXPECT_EQ(Clock::Duration(1500ms), clock.elapsed());
  EXPECT_TRUE(terminal.waitForInput(clock.now() + 500ms));
  EXPECT_EQ(Clock::Duration(2s), clock.elapsed());
  EXPECT_EQ("b", terminal.readInput());
  EXPECT_EQ(0u, terminal.keyBytesLeft());
}

TEST_F(FakeTerminalTest, UsedUpScriptEndsAWaitWithoutDeadline) {
  EXPECT_FALSE(terminal.waitForInput(clock.now() + 1s)) << "a bounded wait just times out";
  EXPECT_EQ(1, endStatusOf([&] { terminal.waitForInput(std::nullopt); }));
  EXPECT_EQ(2u, terminal.waits.size());
}

TEST_F(FakeTerminalTest, EndedInputEndsEveryReadAndWaitOnceTheKeysAreTaken) {
  terminal.pressKeys("k");
  terminal.endInput();
  EXPECT_TRUE(terminal.waitForInput(clock.now() + 1s));
  EXPECT_EQ("k", terminal.readInput());
  EXPECT_EQ(1, endStatusOf([&] { terminal.readInput(); }));
  EXPECT_EQ(1, endStatusOf([&] { terminal.waitForInput(clock.now() + 1s); }));
}

TEST_F(FakeTerminalTest, AnswersArriveOnlyAtWaitsWithoutADeadlineOneAtEach) {
  terminal.pressKeys("x", 5s);
  terminal.answerKeyWait("a");
  terminal.answerKeyWait("bc");
  EXPECT_EQ(0u, terminal.keyBytesWaiting());
  EXPECT_FALSE(terminal.waitForInput(clock.now() + 1s)) << "a bounded wait is no key wait";
  EXPECT_TRUE(terminal.waitForInput(std::nullopt));
  EXPECT_EQ(1u, terminal.keyBytesWaiting());
  EXPECT_EQ("a", terminal.readInput());
  EXPECT_TRUE(terminal.waitForInput(std::nullopt));
  EXPECT_EQ(2u, terminal.keyBytesWaiting());
  EXPECT_EQ("bc", terminal.readInput());
  EXPECT_EQ(Clock::Duration(1s), clock.elapsed());
  EXPECT_TRUE(terminal.waitForInput(std::nullopt));
  EXPECT_EQ("x", terminal.readInput()) << "then the scripted keys at their times";
  EXPECT_EQ(Clock::Duration(5s), clock.elapsed());
}

TEST_F(FakeTerminalTest, RecordsEveryShow) {
  terminal.show("one");
  terminal.show("two");
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), terminal.shows);
  EXPECT_EQ("onetwo", terminal.allShown());
}

}  // namespace
}  // namespace k731
