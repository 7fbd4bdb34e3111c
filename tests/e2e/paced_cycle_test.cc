// One whole loading cycle at 9600 baud (the simulator's pacing on), as on a real line:
// every byte is loaded and read back, and no wait of the loader runs to its deadline.
//
// How long the cycle takes against the wire time is a figure of the machine as much as
// of the loader, so it is measured by bench/run (`bench paced-sample ratio`), not judged
// here. A loader that waits longer than it must (a sleep or a flush wait for every
// command) is caught on the fake clock, where a whole cycle's only waits are the
// replies and the four step pauses (ProgramTest.AWholeCycleWaitsOnlyForItsRepliesAndTheFourStepPauses),
// and here by the trace, which notes every wait that ran to its deadline.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

/// The trace lines that note a wait which ran to its deadline.
std::vector<std::string> timeoutNotes(const std::string& trace) {
  std::vector<std::string> notes;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("timeout") != std::string::npos) notes.push_back(line);
  }
  return notes;
}

using PacedCycleTest = SimulatedControllerTest;

TEST_F(PacedCycleTest, WholeCycleAtWireSpeedLoadsEveryByteWithoutAWaitRunningOut) {
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(start({"--exit-on-close"}, /*paced=*/true, {"--trace", tracePath}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verify OK", kPacedCycleGuard));
  ASSERT_TRUE(sim->waitExit(deadlineIn(kHangGuard))) << "the port is closed at the verdict";
  // A key typed before the quit question shows is one typed ahead, which its wait passes
  // over: the key goes once the question is on the screen.
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = sim->log();
  ASSERT_TRUE(log.complete);
  const long bytes = totalBytes(sampleRecords());
  EXPECT_EQ(log.count("c"), 1);
  EXPECT_EQ(log.count("e"), bytes) << "one E command for every byte of the listing";
  EXPECT_EQ(log.count("r"), bytes) << "and one R command";
  EXPECT_EQ(log.count("bytes_written"), bytes);
  EXPECT_EQ(log.count("memory_differences"), 0);
  EXPECT_EQ(log.count("unanswered"), 0);
  EXPECT_EQ(log.count("frames"), 8) << "six identity reads, serial and monitor mode, once each";

  const std::string trace = readFile(tracePath);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(std::vector<std::string>{}, timeoutNotes(trace))
      << "every wait of a healthy cycle ends with what it waits for";
}

}  // namespace
}  // namespace k731e2e
