// The real loader whose screen goes to a pipe that nobody reads any more (a script
// that piped it into a pager or a logger that has ended): the run ends as the
// terminal gone does, with status 1, instead of being killed by SIGPIPE in the middle
// of a cycle with the port still held.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace k731e2e {
namespace {

TEST(ClosedScreenTest, AScreenPipeWithoutReaderEndsTheRunWithStatus1) {
  TempDir dir;
  dir.copyExamples();
  int screen[2];
  ASSERT_EQ(0, ::pipe2(screen, O_CLOEXEC));
  ::close(screen[0]);  // nobody reads the screen
  PseudoTerminal port;  // never opened: the run ends at the connect screen
  ChildSetup setup;  // the child starts with SIGPIPE's default action
  setup.arguments = {loaderPath(), "--port", port.slavePath()};
  setup.workingDirectory = dir.work();
  setup.standardOutput = screen[1];
  ChildProcess loader(setup);
  ::close(screen[1]);
  const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(10s));
  ASSERT_TRUE(status) << "the loader did not end";
  EXPECT_TRUE(status->exited) << describe(*status);
  EXPECT_EQ(1, status->code) << describe(*status);
}

}  // namespace
}  // namespace k731e2e
