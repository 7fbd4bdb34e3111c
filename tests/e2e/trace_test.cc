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

// A trace named again keeps what it held: each run writes on at its end, beginning with
// its own header, so the trace of an earlier job is never lost without a word.
TEST_F(TraceTest, EachRunAppendsToTheTraceBeginningWithItsHeader) {
  const std::string tracePath = dir.file("line.trace");
  writeFile(tracePath, "an earlier job\n");
  ASSERT_NO_FATAL_FAILURE(start({}, false, {"--identify", "--once", "--trace", tracePath}));
  ASSERT_TRUE(loader->exitsWith(0)) << loader->errorOutput();
  const std::size_t firstRun = readFile(tracePath).size();
  Loader again(dir, {"--port", sim->device(), "--identify", "--once", "--trace", tracePath});
  ASSERT_TRUE(again.exitsWith(0)) << again.errorOutput();

  const std::vector<std::string> lines = textLines(readFile(tracePath));
  std::vector<std::size_t> headers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" line trace begun ") != std::string::npos) headers.push_back(i);
  }
  ASSERT_EQ(2u, headers.size()) << readFile(tracePath);
  EXPECT_EQ("an earlier job", lines[0]);
  EXPECT_EQ(1u, headers[0]);
  EXPECT_EQ(0u, lines[1].rfind("k731-loader ", 0)) << lines[1];
  EXPECT_EQ(0u, lines[headers[1]].rfind("k731-loader ", 0)) << "the second run's first line";
  EXPECT_EQ(firstRun, readFile(tracePath).rfind(lines[headers[1]])) << "right after the first run";
  EXPECT_GT(headers[1], headers[0] + 2) << "the first run's entries stay";
}

}  // namespace
}  // namespace k731e2e
