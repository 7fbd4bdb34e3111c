#include "cycle/end_report.h"

#include <gtest/gtest.h>

#include "platform/program_end.h"

namespace k731 {
namespace {

// Every line on standard error fits an 80-column terminal: a longer one is cut, and
// says so with "...".
TEST(EndReportTest, EachLineHasTheProgramsNameAndStaysWithin80Columns) {
  EXPECT_EQ("k731-loader: error 53: file not found\n", errorLines("error 53: file not found"));
  EXPECT_EQ("k731-loader: CONTROLLER DOES NOT RESPOND to register 407 read\n"
            "k731-loader: attempts 1 to 3: no reply\n",
            errorLines("CONTROLLER DOES NOT RESPOND to register 407 read\n"
                       "attempts 1 to 3: no reply"));
  const std::string cut = errorLines(std::string(67, 'a') + "bcdef");
  EXPECT_EQ("k731-loader: " + std::string(64, 'a') + "...\n", cut);
  EXPECT_EQ(81u, cut.size());  // 80 columns and the line end
  EXPECT_EQ("k731-loader: " + std::string(67, 'a') + "\n", errorLines(std::string(67, 'a')));
}

// The records named are as many as fit; "..." stands for the rest.
TEST(EndReportTest, VerifyFailedNamesTheDifferingRecordsThatFitInTheLine) {
  struct Case {
    std::vector<std::string> names;
    std::string report;
  };
  const Case cases[] = {
      {{"Kp_Vel"}, "verify failed: 1 difference (Kp_Vel), see verif.tmp"},
      {{"Kp_Vel", "Ki_Vel", "Ramp"}, "verify failed: 3 differences (Kp_Vel, Ki_Vel, Ramp), see verif.tmp"},
      {{"MOTOR_SPEED_MAX", "MOTOR_SPEED_MIN"},
       "verify failed: 2 differences (MOTOR_SPEED_MAX...), see verif.tmp"},
      {{"SPEED_MAX", "SPEED_MIN", "RAMP"},
       "verify failed: 3 differences (SPEED_MAX...), see verif.tmp"},
      {{std::string(60, 'L')}, "verify failed: 1 difference (...), see verif.tmp"},
      {{"Esc\x1b[2J"}, "verify failed: 1 difference (Esc\\x1b[2J), see verif.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(c.report, verifyFailedReport(c.names));
    EXPECT_LE(errorLines(verifyFailedReport(c.names)).size(), kErrorLineWidth + 1);
  }
}

TEST(EndReportTest, TheKeyboardAndTheSignalsSayWhyTheRunEnded) {
  EXPECT_EQ("standard input: the keyboard input ended", endReportFor(exit_status::kKeyboardEnded));
  EXPECT_EQ("ended by SIGHUP", endReportFor(exit_status::kSignalBase + 1));
  EXPECT_EQ("ended by SIGINT", endReportFor(exit_status::kSignalBase + 2));
  EXPECT_EQ("ended by SIGTERM", endReportFor(exit_status::kSignalBase + 15));
  EXPECT_EQ("", endReportFor(exit_status::kVerifiedOk));
}

}  // namespace
}  // namespace k731
