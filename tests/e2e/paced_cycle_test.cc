// One whole loading cycle at 9600 baud (the simulator's pacing on): the loader's own
// time from its first byte on the line to the verdict, against the wire time the
// simulator counted for the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "harness.h"

namespace k731e2e {
namespace {

/// The seconds stamp of the first trace entry that begins with `prefix` after the stamp.
double firstStamp(const std::string& trace, std::string_view prefix) {
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find_first_not_of(' ');
    const std::size_t after = line.find(' ', blank);
    if (after != std::string::npos && line.compare(after + 1, prefix.size(), prefix) == 0) {
      return std::atof(line.c_str());
    }
  }
  return -1;
}

using PacedCycleTest = SimulatedControllerTest;

TEST_F(PacedCycleTest, WholeCycleTakesLittleMoreThanTheWireTime) {
  K731_SKIP_ON_WINDOWS(
      "its bound is the Linux program's; bench/run measures the Windows program's paced cycle under wine");
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(start({"--exit-on-close"}, /*paced=*/true, {"--trace", tracePath}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  const SteadyTime asked = now();
  loader->type("1\r");
  const double operatorSeconds = secondsBetween(asked, now());
  ASSERT_TRUE(loader->shows("- Verify OK", 30s));
  const std::optional<SteadyTime> verdict = loader->firstSeen("- Verify OK");
  ASSERT_TRUE(verdict);
  ASSERT_TRUE(sim->waitExit(deadlineIn(10s)));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  // The trace starts with the program, so its stamps count from the loader's start.
  const double firstSent = firstStamp(readFile(tracePath), "> ");
  ASSERT_GE(firstSent, 0);
  const double loaderSeconds =
      secondsBetween(loader->started(), *verdict) - firstSent - operatorSeconds;
  const SimLog log = sim->log();
  ASSERT_TRUE(log.complete);
  const double wireSeconds = log.seconds("wire_seconds");
  std::printf(
      "paced cycle: wire %.3f s (%ld bytes in, %ld out), loader from its first byte to the verdict "
      "%.3f s\n",
      wireSeconds, log.count("bytes_in"), log.count("bytes_out"), loaderSeconds);
  RecordProperty("wire_seconds", std::to_string(wireSeconds));
  RecordProperty("loader_seconds", std::to_string(loaderSeconds));
  EXPECT_GE(loaderSeconds, 0.95 * wireSeconds) << "every byte takes its time on the wire";
  // The four step pauses come on top of the wire time. The rest is the turnaround of
  // each command, about 0.2 ms on a pty: a loader that adds 2 ms to each of its several
  // hundred commands (a flush wait, a sleep, a driver latency) breaks this bound.
  const double pauses = 4 * 0.05;
  EXPECT_LE(loaderSeconds, 1.1 * wireSeconds + pauses + 0.5)
      << "the loader adds little to the wire time";
  EXPECT_EQ(log.count("memory_differences"), 0);
}

}  // namespace
}  // namespace k731e2e
