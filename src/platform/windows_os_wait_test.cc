#include "platform/windows_os_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

TEST(WindowsOsWaitTest, ControlEventsEndTheRunWithTheStatusOfTheirSignals) {
  EXPECT_EQ(130, endStatusOfControlEvent(CTRL_C_EVENT));
  EXPECT_EQ(131, endStatusOfControlEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(129, endStatusOfControlEvent(CTRL_CLOSE_EVENT));
  EXPECT_EQ(143, endStatusOfControlEvent(CTRL_LOGOFF_EVENT));
  EXPECT_EQ(143, endStatusOfControlEvent(CTRL_SHUTDOWN_EVENT));
  EXPECT_EQ(std::nullopt, endStatusOfControlEvent(42));
}

class EndRequestTest : public ::testing::Test {
 protected:
  ~EndRequestTest() override { withdrawEndRequestForTest(); }
};

TEST_F(EndRequestTest, AWaitEndsAtItsDeadlineAndNotBefore) {
  SteadyClock clock;
  const auto start = clock.now();
  EXPECT_EQ(std::nullopt, waitForHandles({}, start + 120ms));
  // Not before the deadline; a wait that ignored it would run into the test's time limit.
  EXPECT_GE(clock.now() - start, 120ms);
  clock.sleepUntil(clock.now() + 60ms);
  EXPECT_GE(clock.now() - start, 180ms);
}

TEST_F(EndRequestTest, ASignalledHandleEndsTheWaitWithItsIndex) {
  const HANDLE quiet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const HANDLE handles[] = {quiet, ready};
  EXPECT_EQ(std::optional<std::size_t>(1), waitForHandles(handles, std::nullopt));
  CloseHandle(quiet);
  CloseHandle(ready);
}

// The request comes from the console's handler thread while the program waits without
// a deadline: the wait ends with the status, and so does every later wait or check.
TEST_F(EndRequestTest, AnEndAskedForFromAnotherThreadEndsTheWaitAndEveryLaterOne) {
  std::thread handler([] {
    std::this_thread::sleep_for(50ms);
    requestEnd(130);
    requestEnd(143);  // the first request counts
  });
  int status = 0;
  try {
    waitForHandles({}, std::nullopt);
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
  }
  handler.join();
  EXPECT_EQ(130, status);
  // Both requests are in now, whenever the wait woke: the first still counts.
  try {
    checkEndRequest();
    ADD_FAILURE() << "no end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(130, end.exitStatus);
  }
  SteadyClock clock;
  EXPECT_THROW(clock.sleepUntil(clock.now() + 10s), ProgramEnd);
}

// Counted from a given present, so no time passes between it and the count.
TEST(MillisecondsUntilTest, RoundsUpAndStopsAtZero) {
  const Clock::TimePoint now = std::chrono::steady_clock::now();
  EXPECT_EQ(0u, millisecondsUntil(now - 1s, now));
  EXPECT_EQ(0u, millisecondsUntil(now, now));
  EXPECT_EQ(1u, millisecondsUntil(now + 1ns, now));
  EXPECT_EQ(1u, millisecondsUntil(now + 1ms, now));
  EXPECT_EQ(2u, millisecondsUntil(now + 1500us, now));
  EXPECT_EQ(INFINITE - 1, millisecondsUntil(now + std::chrono::hours(24 * 60), now));
  EXPECT_LE(millisecondsUntil(std::chrono::steady_clock::now() + 1500us), 2u)
      << "from the clock's present";
}

}  // namespace
}  // namespace k731
