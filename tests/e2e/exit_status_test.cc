// The exit status of the real loader for each way a run ends, so that a calling script
// can tell a verified controller from every other end.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace k731e2e {
namespace {

constexpr std::string_view kConnectScreen = "Then press any key to continue";

/// One operator step: wait until the text shows, then type the keys.
struct Step {
  std::string_view awaited;
  std::string keys;
};

struct ExitCase {
  const char* name;
  std::vector<std::string> simulatorOptions;
  std::vector<std::string> loaderArguments;
  Keyboard keyboard;
  std::vector<Step> steps;
  bool closeKeyboard;          ///< after the steps, the keyboard input ends
  std::string_view lastShown;  ///< on the last screen; empty for none to check
  int status;
  std::string errors;  ///< standard error, whole: why, for every end but 0
};
void PrintTo(const ExitCase& row, std::ostream* out) { *out << row.name; }

/// One loading cycle with model `model`, the quit question answered with `answer`.
std::vector<Step> cycle(std::string model, std::string answer) {
  return {{kConnectScreen, "x"}, {kModelPrompt, model + "\r"}, {kQuitQuestion, answer}};
}

std::vector<Step> operator+(std::vector<Step> first, const std::vector<Step>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Byte 1011 of the controller memory holds 00 whatever is written: model 1's listing
// (from &H1000) fails there, model 2's (from &H2000) does not touch it.
const std::vector<std::string> kStuck = {"--stuck", "1011"};
const std::string kVerifyFailed =
    "k731-loader: verify failed: 1 difference (MOTOR_FREQ_NOMINAL), see verif.tmp\n";
const std::string kKeyboardEnded = "k731-loader: standard input: the keyboard input ended\n";

const ExitCase kExitCases[] = {
    {"quit after Verify OK", {}, {}, Keyboard::kTerminal, cycle("1", "q"), false,
     "- Verify OK", 0, ""},
    {"quit after Verify Failed", kStuck, {}, Keyboard::kTerminal, cycle("1", "Q"), false,
     "- Verify Failed", 6, kVerifyFailed},
    // The last verdict decides, whatever came before it.
    {"Verify Failed, then quit after Verify OK", kStuck, {}, Keyboard::kTerminal,
     cycle("1", "n") + cycle("2", "q"), false, "- Verify OK", 0, ""},
    {"Verify OK, then quit after Verify Failed", kStuck, {}, Keyboard::kTerminal,
     cycle("2", "n") + cycle("1", "q"), false, "- Verify Failed", 6, kVerifyFailed},
    {"keyboard input ended at the connect screen", {}, {}, Keyboard::kPipe,
     {{kConnectScreen, ""}}, true, kConnectScreen, 1, kKeyboardEnded},
    {"keyboard input ended at the quit question after Verify OK", {}, {}, Keyboard::kPipe,
     {{kConnectScreen, "x"}, {kModelPrompt, "1\r"}, {kQuitQuestion, ""}}, true,
     "- Verify OK", 1, kKeyboardEnded},
    {"command line refused", {}, {"--baud", "19200"}, Keyboard::kTerminal, {}, false, "", 2,
     "k731-loader: --baud: unknown option\nTry 'k731-loader --help' for more information.\n"},
    {"controller does not respond", {"--silent"}, {}, Keyboard::kTerminal,
     {{kConnectScreen, "x"}}, false, "CONTROLLER DOES NOT RESPOND", 4,
     "k731-loader: CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts)\n"
     "k731-loader: each: no reply\n"},
    {"listing code not recognised", {"--listing-code", "123456 "}, {}, Keyboard::kTerminal,
     {{kConnectScreen, "x"}, {"Press any key to continue", "x"}}, false,
     "PARAMETER LISTING NOT RECOGNIZED", 5,
     "k731-loader: listing code \"123456 \" is neither 518244 nor 2207K4\n"},
};

class ExitStatusTest : public SimulatedControllerTest,
                       public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitStatusTest, EachEndHasItsOwnStatus) {
  const ExitCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(row.simulatorOptions, false, row.loaderArguments, row.keyboard));
  for (const Step& step : row.steps) {
    ASSERT_TRUE(loader->shows(step.awaited)) << step.awaited;
    if (!step.keys.empty()) loader->type(step.keys);
  }
  if (row.closeKeyboard) loader->closeKeyboard();
  EXPECT_TRUE(loader->exitsWith(row.status));
  if (!row.lastShown.empty()) {
    EXPECT_TRUE(loader->screen().contains(row.lastShown)) << loader->screen().dump();
  }
  EXPECT_EQ(row.errors, loader->errorOutput());
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitStatusTest, ::testing::ValuesIn(kExitCases));

// A test bench's lines that cannot be written (the output is a full device) are a
// fault the run cannot go on from: the fatal status, with the cause on standard error.
TEST(FatalExitStatusTest, UnwritableLinesEndWithStatusThree) {
  K731_SKIP_ON_WINDOWS("its screen is /dev/full, a POSIX device");
  TempDir dir;
  dir.copyExamples();
  PseudoTerminal port;  // never opened: the run ends with the title, its first line
  const std::optional<FullOutputEnd> end =
      runWithFullOutput(dir, {"--port", port.slavePath(), "--once", "--model", "1"});
  if (!end) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(end->status) << "the loader did not end";
  EXPECT_TRUE(end->status->exited) << describe(*end->status);
  EXPECT_EQ(end->status->code, 3) << describe(*end->status);
  EXPECT_EQ("k731-loader: fatal: standard output: No space left on device\n", end->errorOutput);
}

}  // namespace
}  // namespace k731e2e
