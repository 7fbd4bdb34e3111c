#include "cycle/end_report.h"

#include <gtest/gtest.h>

#include "platform/program_end.h"

namespace k731 {
namespace {

// Every line of `lines` within 80 columns, each with its line end.
::testing::AssertionResult within80Columns(const std::string& lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "no line end";
    if (end - start > kErrorLineWidth) {
      return ::testing::AssertionFailure() << (end - start) << " columns: "
                                           << lines.substr(start, end - start);
    }
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

// Every line on standard error fits an 80-column terminal, and nothing of the reason is
// lost: a by-id path loses its folders, and what is still too long goes on below.
TEST(EndReportTest, EachLineHasTheProgramsNameAndGoesOnBelowRatherThanBeingCut) {
  struct Case {
    const char* what;
    std::string report;
    std::string lines;
  };
  const std::string port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const Case cases[] = {
      {"a short line", "error 53: file not found", "k731-loader: error 53: file not found\n"},
      {"two lines", "CONTROLLER DOES NOT RESPOND to register 407 read\nattempts 1 to 3: no reply",
       "k731-loader: CONTROLLER DOES NOT RESPOND to register 407 read\n"
       "k731-loader: attempts 1 to 3: no reply\n"},
      {"exactly 80 columns", std::string(67, 'a'), "k731-loader: " + std::string(67, 'a') + "\n"},
      {"a by-id path in a line too long: its last part",
       "error 24: device timeout: " + port + " gave no reply",
       "k731-loader: error 24: device timeout:\n"
       "    usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 gave no reply\n"},
      {"a by-id path in a line that fits stays whole", "port " + port,
       "k731-loader: port " + port + "\n"},
      {"a long reason goes on at its last blank that fits",
       "error 25: device fault: record SPEED_LOOP_GAIN_I at 1020 gave no readable reply "
       "after 3 retries",
       "k731-loader: error 25: device fault: record SPEED_LOOP_GAIN_I at 1020 gave no\n"
       "    readable reply after 3 retries\n"},
      {"a word wider than a line is broken inside", std::string(150, 'w'),
       "k731-loader: " + std::string(67, 'w') + "\n    " + std::string(76, 'w') + "\n    " +
           std::string(7, 'w') + "\n"},
      {"never inside a character of UTF-8", std::string(66, 'u') + "\xC3\xBC" + "tail",
       "k731-loader: " + std::string(66, 'u') + "\n    \xC3\xBCtail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lines, errorLines(c.report));
    EXPECT_TRUE(within80Columns(errorLines(c.report)));
  }
}

// The records named are as many as fit, at least the first; "..." stands for the rest,
// and cuts the first only when it alone is too long for the line.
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
      // 22 columns are left for the names: one that fills them is named whole.
      {{std::string(22, 'N')}, "verify failed: 1 difference (" + std::string(22, 'N') + "), see verif.tmp"},
      {{"SPEED_LOOP_GAIN_I_MAX", "B"}, "verify failed: 2 differences (SPEED_LOOP_GAIN_I_MAX...), see verif.tmp"},
      {{std::string(60, 'L')}, "verify failed: 1 difference (" + std::string(19, 'L') + "...), see verif.tmp"},
      {{"Esc\x1b[2J"}, "verify failed: 1 difference (Esc\\x1b[2J), see verif.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(c.report, verifyFailedReport(c.names));
    EXPECT_TRUE(within80Columns(errorLines(verifyFailedReport(c.names))));
  }
  EXPECT_EQ("verify failed: 3 differences (SPEED_MAX, SPEED_MIN, RAMP), see verif.tmp",
            verifyFailedCause({"SPEED_MAX", "SPEED_MIN", "RAMP"}))
      << "the whole list, for the trace and the row";
}

// A controller left part-written says how far it was loaded and, with a backup, how to
// load its own values back: a command that a shell takes as it stands.
TEST(EndReportTest, APartWrittenControllerIsSaidWithTheWayBack) {
  PartWrite write{"SN01234567", 145, 154, "/dev/pts/170", ""};
  EXPECT_EQ("k731-loader: controller SN01234567 left part-written: 145 of 154 records loaded\n",
            partWrittenReport(write));
  EXPECT_EQ("SN01234567 left part-written: 145 of 154 records", partWrittenCause(write));

  write.recordsLoaded = 154;
  EXPECT_EQ("k731-loader: controller SN01234567 not verified: 154 of 154 records loaded\n",
            partWrittenReport(write));

  write.recordsLoaded = 73;
  write.backupPath = "/srv/bk/20261224T101503+0100-SN01234567.before.txt";
  EXPECT_EQ("k731-loader: controller SN01234567 left part-written: 73 of 154 records loaded\n"
            "k731-loader: its values before loading:\n"
            "    /srv/bk/20261224T101503+0100-SN01234567.before.txt\n"
            "k731-loader: to load them back:\n"
            "  k731-loader --port /dev/pts/170 --listing \\\n"
            "    /srv/bk/20261224T101503+0100-SN01234567.before.txt\n",
            partWrittenReport(write));
  EXPECT_EQ("SN01234567 left part-written: 73 of 154 records, backup kept", partWrittenCause(write));
  EXPECT_EQ("controller SN01234567 left part-written: 73 of 154 records loaded; its values "
            "before loading: /srv/bk/20261224T101503+0100-SN01234567.before.txt",
            partWrittenText(write));

  // A path with a blank and a quote is quoted for the shell; one wider than a line goes
  // in pieces at the starts of lines, which a backslash at each line end joins again.
  write.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  write.backupPath = "/home/service/bench 3/it's/" + std::string(40, 'd') +
                     "/20261224T101503+0100-SN01234567.before.txt";
  EXPECT_EQ("k731-loader: controller SN01234567 left part-written: 73 of 154 records loaded\n"
            "k731-loader: its values before loading: /home/service/bench\n"
            "    3/it's/dddddddddddddddddddddddddddddddddddddddd/20261224T101503+0100-SN01234\n"
            "    567.before.txt\n"
            "k731-loader: to load them back:\n"
            "  k731-loader --port \\\n"
            "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 --listing \\\n"
            "'/home/service/bench 3/it'\\''s/dddddddddddddddddddddddddddddddddddddddd/202612'\\\n"
            "24T101503+0100-SN01234567.before.txt\n",
            partWrittenReport(write));
  EXPECT_TRUE(within80Columns(partWrittenReport(write)));

  // A word wider than a line is cut into pieces between characters, never inside one.
  write.port = "/dev/pts/170";
  write.backupPath = "/srv/" + std::string(51, 'a') + [] {
    std::string umlauts;
    for (int i = 0; i < 40; ++i) umlauts += "\xC3\xBC";
    return umlauts;
  }() + ".txt";
  const std::string report = partWrittenReport(write);
  const std::string command = report.substr(report.find("  k731-loader "));
  const std::size_t piece = command.find("\n'/srv/") + 1;
  ASSERT_NE(0u, piece) << command;
  const std::size_t cut = command.find("'\\\n'", piece);
  ASSERT_NE(std::string::npos, cut) << command;
  EXPECT_NE(0x80, static_cast<unsigned char>(command[cut + 4]) & 0xC0) << command;
  EXPECT_TRUE(within80Columns(report));

  // Bytes a terminal would act on are shown escaped, and no command is offered that
  // could not be pasted back.
  write.serialNumber = "SN\x1b[2J0001";
  write.backupPath = "/srv/bk\x1b/b.before.txt";
  EXPECT_EQ("k731-loader: controller SN\\x1b[2J0001 left part-written: 73 of 154 records\n"
            "    loaded\n"
            "k731-loader: its values before loading: /srv/bk\\x1b/b.before.txt\n",
            partWrittenReport(write));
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
