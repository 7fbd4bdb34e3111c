#include "cycle/command_line.h"

#include <gtest/gtest.h>

namespace k731 {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsOnlyItsOwnOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string port;
    std::string trace;
    bool checkReplies = true;
  };
  const Case cases[] = {
      {{}, Action::kRun, "", ""},  // the first serial port
      {{"--port", "/dev/pts/7"}, Action::kRun, "/dev/pts/7", ""},
      {{"--trace", "line.log", "--port", "/dev/pts/3"}, Action::kRun, "/dev/pts/3", "line.log"},
      {{"--no-reply-check"}, Action::kRun, "", "", false},
      {{"--port", "/dev/pts/4", "--no-reply-check"}, Action::kRun, "/dev/pts/4", "", false},
      {{"--no-reply-check=yes"}, Action::kUsageError, "", ""},
      {{"--help"}, Action::kHelp, "", ""},
      {{"--version"}, Action::kVersion, "", ""},
      {{"--port"}, Action::kUsageError, "", ""},  // a value is missing
      {{"--port", ""}, Action::kUsageError, "", ""},
      {{"--baud", "19200"}, Action::kUsageError, "", ""},
      {{"COM1"}, Action::kUsageError, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.action, line.action);
    if (c.action == Action::kRun) {
      EXPECT_EQ(c.port, line.port);
      EXPECT_EQ(c.trace, line.traceFile);
      EXPECT_EQ(c.checkReplies, line.checkReplies);
    }
    if (c.action == Action::kUsageError) {
      EXPECT_FALSE(line.problem.empty());
    }
  }
}

TEST(CommandLineTest, UsageNamesTheOptions) {
  std::string usage = usageText();
  for (const char* option :
       {"--port DEVICE", "--trace FILE", "--no-reply-check", "--help", "--version"}) {
    EXPECT_NE(std::string::npos, usage.find(option)) << option;
  }
  EXPECT_EQ(0u, versionText().find("k731-loader "));
}

}  // namespace
}  // namespace k731
