// The real loader whose screen goes to a pipe that nobody reads any more (a script
// that piped a test bench's lines into a pager or a logger that has ended): the run
// ends with the fatal status and the cause, instead of being killed by SIGPIPE in the
// middle of a cycle with the port still held.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace k731e2e {
namespace {

TEST(ClosedScreenTest, APlainOutputPipeWithoutReaderEndsTheRunWithStatus3AndItsCause) {
  TempDir dir;
  dir.copyExamples();
  int screen[2];
  ASSERT_EQ(0, ::pipe2(screen, O_CLOEXEC));
  ::close(screen[0]);  // nobody reads the lines
  const std::string errorPath = dir.file("errors");
  const int error = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(error, 0);
  PseudoTerminal port;  // never opened: the title is the first line and fails
  ChildSetup setup;  // the child starts with SIGPIPE's default action
  setup.arguments = {loaderPath(), "--port", port.slavePath(), "--once", "--model", "1"};
  setup.workingDirectory = dir.work();
  setup.standardOutput = screen[1];
  setup.standardError = error;
  ChildProcess loader(setup);
  ::close(screen[1]);
  ::close(error);
  const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
  ASSERT_TRUE(status) << "the loader did not end";
  EXPECT_TRUE(status->exited) << describe(*status);
  EXPECT_EQ(3, status->code) << describe(*status);
  EXPECT_EQ("k731-loader: fatal: standard output: Broken pipe\n", readFile(errorPath));
}

}  // namespace
}  // namespace k731e2e
