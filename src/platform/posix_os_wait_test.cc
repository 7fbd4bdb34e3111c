#include "platform/os_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace k731 {
namespace {

using namespace std::chrono_literals;

// A change of the terminal's size redraws the screen from whatever wait the program is
// in; a wait for a reply must still run to its own deadline, or a resize would pass for
// a silent controller.
TEST(ResizeHookTest, ChangesOfSizeCallTheHookOnceAndTheWaitKeepsItsDeadline) {
  installTerminationSignals();
  int calls = 0;
  ResizeHook hook([&] { ++calls; });
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  pollfd in{pipeEnds[0], POLLIN, 0};

  ::raise(SIGWINCH);  // blocked outside the waits: both wait for the next one
  ::raise(SIGWINCH);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, waitForEvents({&in, 1}, start + 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(1, calls);

  ASSERT_EQ(1, ::write(pipeEnds[1], "k", 1));
  ::raise(SIGWINCH);
  EXPECT_EQ(1, waitForEvents({&in, 1}, std::nullopt)) << "a key still ends a key wait";
  EXPECT_EQ(2, calls);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace k731
