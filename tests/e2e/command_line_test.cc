// A wrong command line: the loader says what is wrong on standard error and ends with
// status 2 before it shows a screen or sends a byte. Every case names a pseudo-terminal
// as the port, so a loader that went on regardless would not reach a real serial port.
#include <gtest/gtest.h>

#include "harness.h"

namespace k731e2e {
namespace {

TEST(WrongCommandLineTest, EndsWithStatus2BeforeAScreenOrAByte) {
  TempDir dir;
  PseudoTerminal port;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after --port and the pseudo-terminal
    std::string problem;
    bool usage;  // the usage text follows the problem
  };
  const Case cases[] = {
      {"unknown option", {"--fast"}, "k731-loader: unknown argument: --fast\n", true},
      {"stray argument", {"COM1"}, "k731-loader: unknown argument: COM1\n", true},
      {"option without its value", {"--trace"}, "k731-loader: --trace needs a value\n", true},
      {"test bench without a model", {"--once", "--records", dir.path()},
       "k731-loader: --once needs --model 1 or --model 2\n", true},
      {"a model the loader does not know", {"--model", "3", "--once"},
       "k731-loader: --model takes 1 (MX40) or 2 (MX180), not 3\n", true},
      {"trace that cannot be written", {"--trace", dir.file("no-such-directory/trace")},
       "k731-loader: cannot write the trace", false},
      {"an identification with a backup", {"--identify", "--backup", dir.path()},
       "k731-loader: --backup does not go with --identify: nothing is read to keep\n", true},
      {"a check that is an identification", {"--verify-only", "--identify"},
       "k731-loader: --verify-only and --identify do not go together", true},
      {"a backup directory that is not there", {"--backup", dir.file("no-such-directory")},
       "k731-loader: --backup " + dir.file("no-such-directory") + ": 53: file not found", false},
      {"a listing that is not there", {"--listing", dir.file("missing.txt")},
       "k731-loader: --listing " + dir.file("missing.txt") + ": 53: file not found", false},
      {"a listing that is a directory", {"--listing", dir.path()},
       "k731-loader: --listing " + dir.path() + ": 75: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--port", port.slavePath()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Loader loader(dir, arguments);
    EXPECT_TRUE(loader.exitsWith(2));
    const std::string said = loader.errorOutput();
    EXPECT_EQ(said.rfind(c.problem, 0), 0u) << said;
    EXPECT_EQ(said.find("Usage: k731-loader [--port DEVICE]") != std::string::npos, c.usage)
        << said;
    EXPECT_EQ(loader.output(), "") << "nothing on the console";
    EXPECT_EQ(loader.modesNow().c_lflag, loader.modesAtStart().c_lflag);
    EXPECT_EQ(readBytes(port.master(), 1, deadlineIn(50ms)), "") << "nothing on the port";
  }
}

}  // namespace
}  // namespace k731e2e
