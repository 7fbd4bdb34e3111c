// The test-bench mode of the real loader (--model N --once): one cycle without a key,
// run as a script runs it, with its input closed, ending with the status of its outcome
// and leaving the same records as an operator's cycle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

struct BenchCase {
  const char* name;
  std::vector<std::string> simulatorOptions;
  bool listingMissing;
  int status;
  std::string_view lastShown;
  std::string errorOutput;  ///< what standard error says (begins with, for a "..." end)
  const char* outcome;      ///< the outcome in the cycle's row
};
void PrintTo(const BenchCase& row, std::ostream* out) { *out << row.name; }

const BenchCase kBenchCases[] = {
    // One damaged reply costs a retry pause, which a key would cut short: the closed
    // input must not end the run there.
    {"verified", {"--damage-reply", "311=1"}, false, 0, "- Verify OK", "", "verify-ok"},
    {"verify failed", {"--stuck", "1011"}, false, 6, "- Verify Failed",
     "k731-loader: verify failed: 1 difference (MOTOR_FREQ_NOMINAL), see verif.tmp\n",
     "verify-failed"},
    {"silent controller", {"--silent"}, false, 4, "CONTROLLER DOES NOT RESPOND",
     "k731-loader: CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts)\n"
     "k731-loader: each: no reply\n",
     "no-response"},
    {"silent after the model choice", {"--damage-reply", "8"}, false, 4,
     "CONTROLLER DOES NOT RESPOND",
     "k731-loader: CONTROLLER DOES NOT RESPOND to register 008 write (3 attempts)\n"
     "k731-loader: each: a damaged reply (check characters \"",
     "no-response"},
    {"listing not recognised", {"--listing-code", "123456 "}, false, 5,
     "PARAMETER LISTING NOT RECOGNIZED",
     "k731-loader: listing code \"123456 \" is neither 518244 nor 2207K4\n", "refused"},
    // The directory's name runs past the 80 columns of the line: it goes on below.
    {"missing listing", {}, true, 7, "File not Found",
     "k731-loader: error 53: file not found: 518244.txt is not in /tmp/", "error 53"},
};

class TestBenchTest : public SimulatedControllerTest,
                      public ::testing::WithParamInterface<BenchCase> {};

TEST_P(TestBenchTest, OneCycleWithoutAKeyEndsWithTheStatusOfItsOutcome) {
  const BenchCase& row = GetParam();
  if (row.listingMissing) {
    K731_SKIP_ON_WINDOWS("its line names the directory as a POSIX path; the Windows "
                         "program names it on wine's drive Z:");
  }
  if (row.listingMissing) {
    ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  }
  const std::string records = dir.file("records");
  ASSERT_EQ(::mkdir(records.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(start(row.simulatorOptions, false,
                                {"--model", "1", "--once", "--records", records}, Keyboard::kPipe));
  loader->watchFor("Then press any key to continue");
  loader->watchFor("Press any key to continue");
  loader->watchFor("Press a key to continue");
  loader->watchFor(std::string(kQuitQuestion));
  loader->watchFor("Please, input the choice number ? 1");
  loader->closeKeyboard();  // as a script run with its input from /dev/null

  ASSERT_TRUE(loader->exitsWith(row.status));
  const SteadyTime ended = now();

  EXPECT_TRUE(loader->screen().contains(row.lastShown)) << loader->screen().dump();
  // Every end but 0 says why, each line within 80 columns.
  std::string said;
  EXPECT_TRUE(unwrappedErrorLines(loader->errorOutput(), said));
  if (row.errorOutput.ends_with("\n") || row.errorOutput.empty()) {
    EXPECT_EQ(row.errorOutput, said);
  } else {
    EXPECT_EQ(0u, said.rfind(row.errorOutput, 0)) << said;
  }
  const std::string lines = loader->errorOutput();
  for (std::size_t line = 0, end = lines.find('\n'); end != std::string::npos;
       line = end + 1, end = lines.find('\n', line)) {
    EXPECT_LE(end - line, 80u) << lines;
  }
  EXPECT_FALSE(loader->everShown("Then press any key to continue")) << "no connect screen";
  EXPECT_FALSE(loader->everShown("Press any key to continue"));
  EXPECT_FALSE(loader->everShown("Press a key to continue")) << "the box asks for no key";
  EXPECT_FALSE(loader->everShown(kQuitQuestion));
  const bool modelChosen = row.status != 5 && row.name != std::string("silent controller");
  EXPECT_EQ(modelChosen, loader->everShown("Please, input the choice number ? 1"))
      << "the menu with --model's answer typed in";
  if (row.status == 7) {
    EXPECT_TRUE(loader->firstSeen("   Errore "));
    // From before the start to after the end, so the box's second is surely inside; that
    // it stands exactly a second is shown on the fake clock
    // (ErrorScreenTest and ProgramTest.OnATestBenchOneCycleEndsTheRunWithItsOutcome).
    EXPECT_GE(secondsBetween(loader->started(), ended), 1.0) << "the box stands a second";
  }

  // The same records as an operator's cycle: a row for every cycle that began reading
  // the controller, its outcome the 14th field (none of these rows quotes a field).
  const std::string csv = readFile(records + "/cycles.csv");
  EXPECT_EQ(2, std::count(csv.begin(), csv.end(), '\n')) << csv;
  std::string field = csv.substr(csv.find('\n') + 1);
  for (int column = 1; column < 14; ++column) field.erase(0, field.find(',') + 1);
  EXPECT_EQ(row.outcome, field.substr(0, field.find(','))) << csv;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TestBenchTest, ::testing::ValuesIn(kBenchCases),
                         [](const ::testing::TestParamInfo<BenchCase>& test) {
                           std::string name = test.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace k731e2e
