// Faults of the controller, made by the simulator: what the operator sees, the files
// left behind, the traffic on the line and the exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace k731e2e {
namespace {

const std::string kNotIdentified = "    Error not identified";

long bytesThrough(const std::vector<TransferRecord>& records, std::size_t count) {
  long bytes = 0;
  for (std::size_t i = 0; i < count && i < records.size(); ++i) bytes += records[i].size;
  return bytes;
}

std::string hex4(unsigned address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", address & 0xFFFF);
  return text;
}

/// The dots shown between two lines of the screen (rows strictly between them).
int dotsBetween(const Screen& screen, std::string_view above, std::string_view below) {
  const auto top = screen.find(above);
  const auto bottom = screen.find(below);
  if (!top || !bottom) return -1;
  int dots = 0;
  for (int row = top->first + 1; row < bottom->first; ++row) {
    for (char c : screen.rowText(row)) dots += c == '.';
  }
  return dots;
}

using ControllerFaultTest = SimulatedControllerTest;

TEST_F(ControllerFaultTest, StuckAddressFailsTheVerificationWithExactlyThatRecordAndTheBell) {
  // The low byte of a two-byte record past the identity records, kept at 00.
  const std::vector<TransferRecord> layout = sampleRecords();
  const TransferRecord* target = nullptr;
  for (const TransferRecord& record : layout) {
    if (record.number > 30 && record.size == 2 && (std::stol(record.value) & 0xFF) != 0) {
      target = &record;
      break;
    }
  }
  ASSERT_NE(target, nullptr);
  const unsigned stuck = target->address + 1;
  ASSERT_NO_FATAL_FAILURE(start({"--stuck", hex4(stuck)}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verify Failed"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_EQ(loader->screen().bells(), 1) << "the bell rings once with the verdict";
  EXPECT_FALSE(loader->everShown("- Verify OK"));

  std::vector<std::uint8_t> readBack = valueBytes(*target);
  readBack[1] = 0;
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(reportText(), reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n" +
                              differenceLine(target->name, target->value, readBackText(readBack)) +
                              "\r\n\r\n" + countLine(1) + "\r\n");
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(6));
  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("memory_differences"), 1);
  EXPECT_EQ(log.count("r"), bytesThrough(loaded, loaded.size()) + 2 * target->size)
      << "every byte once, those of the record that differs twice more";
}

// ESC answers one "E" command. Only the reply to a record's last byte is looked at
// before the next record: ESC on the last byte stops the loading there, ESC on an
// earlier byte of the record is passed over and the loading goes on.
struct EscCase {
  const char* name;
  int escByte;  ///< which byte of the four-byte record gets ESC, from 1
  bool stops;
};
void PrintTo(const EscCase& row, std::ostream* out) { *out << row.name; }

class EscAbortTest : public SimulatedControllerTest,
                     public ::testing::WithParamInterface<EscCase> {};

TEST_P(EscAbortTest, LoadingStopsOnlyAtARecordsLastReplyAndTheWholeFileIsVerified) {
  const EscCase& row = GetParam();
  const std::vector<TransferRecord> layout = sampleRecords();
  std::size_t escRecord = 0;
  for (std::size_t i = 60; i < layout.size(); ++i) {
    if (layout[i].size == 4) {
      escRecord = i;
      break;
    }
  }
  ASSERT_GT(escRecord, 0u);
  const long escWrite = bytesThrough(layout, escRecord) + row.escByte;
  ASSERT_NO_FATAL_FAILURE(start({"--esc-on-write", std::to_string(escWrite)}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  const std::size_t loadedRecords = row.stops ? escRecord + 1 : layout.size();
  EXPECT_EQ(dotsBetween(loader->screen(), "- Loading Parameter Listing on the Controller",
                        "- Verifying Parameter Listin on controller"),
            static_cast<int>(loadedRecords))
      << "one dot per record loaded, the ESC record included";

  // Every record not loaded is reported unless the memory's 00 is its value.
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  std::string differences;
  int count = 0;
  long readAgain = 0;  // a record that differs is read twice more, each byte
  for (std::size_t i = loadedRecords; i < loaded.size(); ++i) {
    const std::string zero =
        readBackText(std::vector<std::uint8_t>(static_cast<std::size_t>(loaded[i].size), 0));
    if (loaded[i].value == zero) continue;
    differences += differenceLine(loaded[i].name, loaded[i].value, zero) + "\r\n";
    ++count;
    readAgain += 2 * loaded[i].size;
  }
  EXPECT_EQ(reportText(), reportHeader(loaded[loadedRecords - 1].name) + "\r\n\r\n\r\n\r\n" +
                              differences + "\r\n" + countLine(count) + "\r\n")
      << "the report heads with the last record loaded";
  EXPECT_EQ(loader->screen().contains("- Verify Failed"), row.stops);
  EXPECT_EQ(loader->everShown("- Verify OK"), !row.stops);
  EXPECT_EQ(loader->screen().bells(), row.stops ? 1 : 0);
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(row.stops ? 6 : 0));

  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("e"), bytesThrough(layout, loadedRecords))
      << "no E after the record that stopped it";
  EXPECT_EQ(log.count("r"), bytesThrough(layout, layout.size()) + readAgain)
      << "the whole file read back, and what differs read again";
  const std::vector<std::string> escNotes =
      log.notes("E " + hex4(layout[escRecord].address + row.escByte - 1));
  ASSERT_EQ(escNotes.size(), 1u);
  EXPECT_NE(escNotes.front().find("answered with ESC"), std::string::npos);
  if (row.stops) {
    const std::vector<std::string> writes = log.notes("E ");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().substr(0, 6), "E " + hex4(layout[escRecord].address + 3))
        << "the last E is the ESC record's fourth byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, EscAbortTest,
                         ::testing::Values(EscCase{"EscOnLastByteStops", 4, true},
                                           EscCase{"EscOnSecondByteIsPassedOver", 2, false}),
                         [](const ::testing::TestParamInfo<EscCase>& test) {
                           return std::string(test.param.name);
                         });

TEST_F(ControllerFaultTest, MonitorSilenceGivesBox24WithinTheReplyBoundThenARedConnectScreen) {
  ASSERT_NO_FATAL_FAILURE(start({"--monitor-silence-after", "50"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  // Taken before the answer, so the wait that follows it is all inside. That it waits
  // exactly its 5 s bound, no more, is shown on the fake clock
  // (MonitorCommandsTest.SilentControllerEndsEachCommandWithError24).
  const SteadyTime answered = now();
  loader->type("1\r");
  ASSERT_TRUE(waitForErrorBox(*loader, 24, kNotIdentified));
  EXPECT_GE(secondsBetween(answered, now()), 4.5) << "the loader waits 5 s for a reply character";
  EXPECT_FALSE(loader->everShown("- Verify OK"));

  loader->type("x");
  ASSERT_TRUE(loader->waitFor([](const Screen& screen) { return !screen.contains("   Errore "); },
                              "the box to go"));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_TRUE(showsConnectScreen(loader->screen()));
  const ScreenCell& title = loader->screen().cell(1, 23);
  EXPECT_EQ(title.foreground, 15);
  EXPECT_EQ(title.background, 4);
  EXPECT_EQ(loader->screen().cell(24, 80).background, 4) << "the cleared screen is red";
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));

  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("e"), 49) << "the C command and 49 E commands were answered";
  EXPECT_GE(log.count("unanswered"), 1);
  EXPECT_EQ(log.count("r"), 0);
}

TEST_F(ControllerFaultTest, HangUpWhileLoadingGivesBox25AndNoVerdict) {
  ASSERT_NO_FATAL_FAILURE(start({"--hangup-after", "100"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 25, kNotIdentified));

  ASSERT_TRUE(sim->waitExit(deadlineIn(kHangGuard))) << "the simulator ends with the hang-up";
  const SimLog log = sim->log();
  EXPECT_EQ(log.summary.at("end"), "hangup");
  EXPECT_EQ(log.count("e"), 99);
  EXPECT_EQ(log.count("r"), 0);
  EXPECT_FALSE(fileExists(dir.workFile("verif.tmp")));

  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_EQ(loader->screen().cell(1, 23).background, 4);
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));
  EXPECT_FALSE(loader->everShown("- Verify OK"));
  EXPECT_FALSE(loader->everShown("- Verify Failed"));
}

TEST_F(ControllerFaultTest, HangUpWhileVerifyingGivesBox25AndKeepsTheReportWrittenSoFar) {
  // The C command, one E per byte, then 20 R commands before the line drops.
  const long bytes = bytesThrough(sampleRecords(), 154);
  ASSERT_NO_FATAL_FAILURE(start({"--hangup-after", std::to_string(1 + bytes + 20)}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 25, kNotIdentified));

  EXPECT_TRUE(loader->screen().contains("- Verifying Parameter Listin on controller"));
  ASSERT_TRUE(sim->waitExit(deadlineIn(kHangGuard)));
  const SimLog log = sim->log();
  EXPECT_EQ(log.count("e"), bytes);
  EXPECT_EQ(log.count("r"), 20);

  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(reportText(), reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n")
      << "the header and the empty lines, no count line";
  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));
  EXPECT_FALSE(loader->everShown("- Verify OK"));
}

// ---------------------------------------------------------------------------------------
// Controllers that never give a whole reply: three attempts, then the program ends.

// How long each controller takes to be given up is exact on the fake clock
// (RegisterExchangeTest: three windows and two pauses for a silent one, the pauses alone
// when a NUL or the longest reply ends each attempt); here the real program must take at
// least that long on the real clock.
struct SilenceCase {
  const char* name;
  std::vector<std::string> options;
  double fewestSeconds;  ///< from the key at the connect screen to the end
};
void PrintTo(const SilenceCase& row, std::ostream* out) { *out << row.name; }

class NoResponseTest : public SimulatedControllerTest,
                       public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(NoResponseTest, EndsWithControllerDoesNotRespondAfterExactlyThreeFrames) {
  const SilenceCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(row.options));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  const SteadyTime pressed = now();  // before the key, so every attempt is inside
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows("CONTROLLER DOES NOT RESPOND"));
  EXPECT_TRUE(loader->exitsWith(4));
  EXPECT_GE(secondsBetween(pressed, now()), row.fewestSeconds);
  // The last screen stays in place after the exit: the message on row 4.
  EXPECT_EQ(loader->screen().textAt(3, 1, 34), "- READING CONTROLLER INFORMATION: ");
  EXPECT_EQ(loader->screen().textAt(4, 1, 28), "CONTROLLER DOES NOT RESPOND ");
  EXPECT_FALSE(loader->everShown("   Errore "));
  EXPECT_FALSE(loader->everShown("- Verify OK"));
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));

  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("frames"), 3);
  EXPECT_EQ(log.requests.count("407 read") ? log.requests.at("407 read") : 0, 3);
  const std::string frame(
      "\x02\x80"
      "4070\x03"
      "80",
      9);
  EXPECT_EQ(log.bytesFromLoader(), frame + frame + frame);
  EXPECT_EQ(loader->modesNow().c_lflag, loader->modesAtStart().c_lflag);
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, NoResponseTest,
    ::testing::Values(
        // Three one-second windows and two one-second pauses.
        SilenceCase{"Silent", {"--silent"}, 4.5},
        // A NUL before the ETX ends each attempt at once: just the two pauses.
        SilenceCase{"NulBeforeEtx", {"--nul-before-etx"}, 1.8},
        // 256 characters without ETX end each attempt (about 0.27 s at 9600 baud).
        SilenceCase{"EndlessReply", {"--endless-reply"}, 2.0}),
    [](const ::testing::TestParamInfo<SilenceCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------
// A controller that answers only a later copy of each request: the cycle goes on.

class LateAnswerTest : public SimulatedControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(LateAnswerTest, EachExchangeRetriesUntilTheAnswerAndTheCycleVerifiesOk) {
  const int attempt = GetParam();
  ASSERT_NO_FATAL_FAILURE(start({"--answer-from-attempt", std::to_string(attempt)}));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  const SteadyTime pressed = now();  // before the key, so every exchange is inside
  ASSERT_TRUE(passConnectScreen());
  // The lost windows and pauses take (attempt - 1) * 2 s for each exchange; the bounds
  // are ten times what the waits normally take, so only a hang breaks them.
  const auto lost = (attempt - 1) * 2s;
  ASSERT_TRUE(loader->shows(kModelPrompt, 10 * (6 * lost + 1s)));
  loader->type("1\r");
  ASSERT_TRUE(loader->shows(kQuitQuestion, 10 * (lost + 2s)));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  // Each of the seven exchanges lost (attempt - 1) windows of 1 s and as many pauses.
  EXPECT_GE(secondsBetween(pressed, now()), 7 * (attempt - 1) * 2 * 0.95);
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = finishedLog();
  for (const char* request :
       {"407 read", "323 read", "404 read", "311 read", "310 read", "325 read", "008 write"}) {
    EXPECT_EQ(log.requests.count(request) ? log.requests.at(request) : 0, attempt) << request;
  }
  EXPECT_EQ(log.requests.count("500 write") ? log.requests.at("500 write") : 0, 1)
      << "sent once, never answered";
  EXPECT_EQ(log.count("ignored_copies"), 7 * (attempt - 1));
  EXPECT_EQ(log.count("memory_differences"), 0);
}

INSTANTIATE_TEST_SUITE_P(Attempts, LateAnswerTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return "AnswerOnAttempt" + std::to_string(test.param);
                         });

}  // namespace
}  // namespace k731e2e
