#include "platform/os_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/program_end.h"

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

// An operator who stops the loader (Ctrl+Z) and then ends it from another shell
// (kill, then fg or kill -CONT) ends it as soon as it runs again, not at the next key
// or reply. A child stops at a wait without a deadline of its own; it is sent SIGTERM
// while stopped, then continued.
TEST(JobControlTest, AnEndingSignalThatCameWhileStoppedEndsTheWaitOnContinuing) {
  // The wait ends within milliseconds once continued; only a wait that went on to its
  // deadline takes this long.
  constexpr auto kHangBound = 10s;
  int pipeEnds[2];
  ASSERT_EQ(0, ::pipe(pipeEnds));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process group of its own whose parent is in another one of the same session:
    // the system carries its stop out rather than skipping it.
    ::setpgid(0, 0);
    installTerminationSignals();
    JobControlHooks hooks([] {}, [] {});
    ::raise(SIGTSTP);  // blocked outside the waits: carried out by the wait
    pollfd in{pipeEnds[0], POLLIN, 0};
    const auto start = std::chrono::steady_clock::now();
    int status = 1;  // the wait came back without ending the program
    try {
      waitForEvents({&in, 1}, start + 2 * kHangBound);
    } catch (const ProgramEnd& end) {
      status = std::chrono::steady_clock::now() - start < kHangBound ? end.exitStatus : 2;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << "wait status " << status;
  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(128 + SIGTERM, WEXITSTATUS(status)) << "1: not ended; 2: ended only at the deadline";
}

}  // namespace
}  // namespace k731
