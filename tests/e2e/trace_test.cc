// The service trace (--trace FILE) of a run against a silent controller.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"

namespace k731e2e {
namespace {

using TraceTest = SimulatedControllerTest;

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

/// The entry of a trace line: what follows its time stamp.
std::string entryOf(const std::string& line) {
  const std::size_t blank = line.find_first_not_of(' ');
  const std::size_t after = line.find(' ', blank);
  return after == std::string::npos ? "" : line.substr(after + 1);
}

TEST_F(TraceTest, SilentControllerTraceHoldsEachRequestBetweenRtsChangesAndItsTimeout) {
  K731_SKIP_ON_WINDOWS("RTS changes: wine's ports on pseudo-terminals have no modem lines");
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(start({"--silent"}, false, {"--trace", tracePath}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows("CONTROLLER DOES NOT RESPOND"));
  EXPECT_TRUE(loader->exitsWith(4));

  const std::vector<std::string> lines = textLines(readFile(tracePath));
  ASSERT_FALSE(lines.empty()) << "no trace written";
  std::vector<std::string> entries;
  double previous = -1;
  for (const std::string& line : lines) {
    const double stamp = std::atof(line.c_str());
    EXPECT_GE(stamp, previous) << "time stamps never go back: " << line;
    previous = stamp;
    entries.push_back(entryOf(line));
  }
  // RTS is off after opening; each attempt drops it, sends the frame, raises it and meets
  // the one-second timeout; closing drops it again.
  const std::string frame = "> 02 80 34 30 37 30 03 38 30 ";
  std::vector<std::string> attempts;
  for (const std::string& entry : entries) {
    if (entry == "RTS off" || entry == "RTS on" || entry.rfind(frame, 0) == 0 ||
        entry.rfind("timeout", 0) == 0) {
      attempts.push_back(entry.rfind(frame, 0) == 0 ? "frame 407" : entry.substr(0, 7));
    }
  }
  const std::vector<std::string> one = {"RTS off", "frame 407", "RTS on", "timeout"};
  std::vector<std::string> expected = {"RTS off"};
  for (int attempt = 0; attempt < 3; ++attempt)
    expected.insert(expected.end(), one.begin(), one.end());
  expected.push_back("RTS off");
  EXPECT_EQ(attempts, expected) << readFile(tracePath);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "opening " + sim->device()), entries.end());
  EXPECT_EQ(entries.back(), "port closed");
  const auto framed = std::find_if(entries.begin(), entries.end(),
                                   [&](const std::string& e) { return e.rfind(frame, 0) == 0; });
  ASSERT_NE(framed, entries.end());
  EXPECT_NE(framed->find("..4070.80"), std::string::npos)
      << "the printable characters beside the hex";
}

}  // namespace
}  // namespace k731e2e
