// Register replies the loader must not trust: a reply that comes one request late, a
// reply with a damaged byte, a controller whose check characters follow another rule.
// Each register's own value reaches the screen and the transfer file, or nothing is
// loaded at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace k731e2e {
namespace {

const std::string kNoResponse = "CONTROLLER DOES NOT RESPOND";

/// The value of line k (record k) of a transfer file.
std::string valueOfLine(const std::vector<std::string>& lines, std::size_t k) {
  return lines.at(k).substr(lines.at(k).rfind(',') + 1);
}

/// How often the controller received a request.
long requestsOf(const SimLog& log, const std::string& request) {
  return log.requests.count(request) ? log.requests.at(request) : 0;
}

/// The lines of the trace that hold `text`.
std::vector<std::string> traceLinesWith(const std::string& trace, std::string_view text) {
  std::vector<std::string> found;
  std::size_t begin = 0;
  while (begin < trace.size()) {
    std::size_t end = trace.find('\n', begin);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(begin, end - begin);
    if (line.find(text) != std::string::npos) found.push_back(line);
    begin = end + 1;
  }
  return found;
}

class ReplyFaultTest : public SimulatedControllerTest {
 protected:
  /// Rows 4 to 9 hold the simulator's default identity, each value on its own row.
  ::testing::AssertionResult showsOwnIdentity() {
    const std::vector<std::pair<int, std::string>> rows = {
        {4, "518244 "}, {5, "SN0123"}, {6, "1A2F"}, {7, "100"}, {8, "120"}, {9, "EM02.0"}};
    for (const auto& [row, value] : rows) {
      const std::string shown = loader->screen().textAt(row, 35, static_cast<int>(value.size()));
      if (shown != value) {
        return ::testing::AssertionFailure() << "row " << row << " shows \"" << shown
                                             << "\", not \"" << value << "\"\n"
                                             << loader->screen().dump();
      }
    }
    return ::testing::AssertionSuccess();
  }

  /// The transfer file holds the default identity: CRC 1A2F, VE 120, VREF 100, the
  /// words of the serial number and of the modification level.
  ::testing::AssertionResult transferHoldsOwnIdentity() {
    const auto lines = crlfLines(transferText());
    if (!lines || lines->size() != 155) return ::testing::AssertionFailure() << "no transfer file";
    std::map<std::size_t, std::string> expected = {{2, "6703"}, {146, "120"}, {147, "100"}};
    const std::string serial = "SN01234567";
    const std::string modification = "EM02.05-A1";
    for (std::size_t word = 0; word < 5; ++word) {
      expected[20 + word] = wordText(serial[2 * word], serial[2 * word + 1]);
      expected[25 + word] = wordText(modification[2 * word], modification[2 * word + 1]);
    }
    for (const auto& [k, value] : expected) {
      if (valueOfLine(*lines, k) != value) {
        return ::testing::AssertionFailure()
               << "record " << k << " holds \"" << valueOfLine(*lines, k) << "\", not \""
               << value << "\"";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// The controller answers each request only when the next one has come. The reply to
// 407 arrives in the first window of 323, the reply to 311 in that of 310, and so on:
// each is passed over, and every register gets its own reply at its second attempt.
TEST_F(ReplyFaultTest, LateRepliesAreNeverTakenForTheNextRegister) {
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(start({"--late-replies"}, false, {"--trace", tracePath}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows("  Electrical Modification Level: "));
  const bool menuShown = loader->shows(kModelPrompt);
  EXPECT_TRUE(showsOwnIdentity());
  ASSERT_TRUE(menuShown);
  loader->type("1\r");
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(transferHoldsOwnIdentity());
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
  EXPECT_EQ(loader->errorOutput(), "");

  const SimLog log = finishedLog();
  for (const char* request :
       {"407 read", "323 read", "404 read", "311 read", "310 read", "325 read", "008 write"}) {
    EXPECT_EQ(requestsOf(log, request), 2) << request;
  }
  EXPECT_EQ(log.notes("held reply sent late").size(), 13u);
  EXPECT_EQ(log.notes("held reply dropped").size(), 1u) << "the serial-mode reply at monitor mode";
  EXPECT_EQ(log.count("memory_differences"), 0);
  // Six replies passed over: each reply of the register before, in the first window.
  const std::string trace = readFile(tracePath);
  const std::vector<std::string> passedOver = traceLinesWith(trace, "reply passed over");
  ASSERT_EQ(passedOver.size(), 6u) << trace;
  EXPECT_NE(passedOver[4].find("it names \"310\", not 325"), std::string::npos) << passedOver[4];
}

// One damaged byte in the VREF reply ("VR=100" arriving as "VR=900" under the check of
// the undamaged frame).
struct DamageCase {
  const char* name;
  std::vector<std::string> simulatorOptions;
  std::vector<std::string> loaderOptions;
  long vrefRequests;
};
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }

class DamagedReplyLoadsTest : public ReplyFaultTest,
                              public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedReplyLoadsTest, TheCycleVerifiesOkWithTheControllersOwnValues) {
  const DamageCase& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(row.simulatorOptions, false, row.loaderOptions));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  EXPECT_TRUE(showsOwnIdentity());
  loader->type("1\r");
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(transferHoldsOwnIdentity());
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = finishedLog();
  EXPECT_EQ(requestsOf(log, "311 read"), row.vrefRequests);
  EXPECT_EQ(requestsOf(log, "407 read"), 1);
  EXPECT_EQ(log.count("memory_differences"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DamagedReplyLoadsTest,
    ::testing::Values(
        // The damaged reply is a failed attempt: the retry brings the true value.
        DamageCase{"DamagedOnceIsRetried", {"--damage-reply", "311=1"}, {}, 2},
        DamageCase{"DamagedTwiceIsRetriedTwice", {"--damage-reply", "311=2"}, {}, 3},
        // A controller whose replies carry another check: taken as they come.
        DamageCase{"AnotherCheckWithNoReplyCheck", {"--other-reply-check"}, {"--no-reply-check"}, 1}),
    [](const ::testing::TestParamInfo<DamageCase>& test) { return std::string(test.param.name); });

// No attempt brings a good reply: the program ends as for a silent controller, nothing
// is loaded, and standard error and the trace say why.
struct NoAnswerCase {
  const char* name;
  std::vector<std::string> simulatorOptions;
  std::string above;           ///< the row above "CONTROLLER DOES NOT RESPOND"
  bool transferWritten;        ///< the serial-mode write comes after the transfer file
  std::string request;         ///< as the simulator's log names it
  std::string report;          ///< the beginning of the report on standard error
  std::string cause;           ///< in the report, once per attempt
};
void PrintTo(const NoAnswerCase& row, std::ostream* out) { *out << row.name; }

class NoGoodReplyTest : public ReplyFaultTest,
                        public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoGoodReplyTest, EndsWithControllerDoesNotRespondAndNothingLoaded) {
  const NoAnswerCase& row = GetParam();
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(start(row.simulatorOptions, false, {"--trace", tracePath}));
  ASSERT_TRUE(passConnectScreen());
  if (row.transferWritten) {
    ASSERT_TRUE(answerModel("1"));
  }
  ASSERT_TRUE(loader->shows(kNoResponse));
  EXPECT_TRUE(loader->exitsWith(4));
  const auto above = loader->screen().find(row.above);
  ASSERT_TRUE(above) << loader->screen().dump();
  EXPECT_EQ(loader->screen().textAt(above->first + 1, 1, 28), kNoResponse + " ");
  EXPECT_FALSE(loader->everShown("   Errore "));
  EXPECT_FALSE(loader->everShown("- Verify OK"));
  EXPECT_EQ(fileExists(dir.workFile("transfer.txt")), row.transferWritten);
  EXPECT_FALSE(fileExists(dir.workFile("verif.tmp")));
  EXPECT_EQ(loader->modesNow().c_lflag, loader->modesAtStart().c_lflag);

  // Two lines within 80 columns, after the terminal is back: the request, then what
  // each attempt met.
  const std::string errors = loader->errorOutput();
  EXPECT_EQ(errors.rfind("k731-loader: " + row.report + " (3 attempts)\nk731-loader: each: " +
                             row.cause, 0),
            0u)
      << errors;
  ASSERT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_LE(errors.find('\n'), 80u) << errors;
  EXPECT_LE(errors.size() - errors.find('\n') - 2, 80u) << errors;
  const std::string trace = readFile(tracePath);
  std::size_t causes = 0;
  for (const std::string& line : traceLinesWith(trace, row.report + " (attempt 1: ")) {
    for (std::size_t at = line.find(row.cause); at != std::string::npos;
         at = line.find(row.cause, at + 1)) {
      ++causes;
    }
  }
  EXPECT_EQ(causes, 3u) << "the trace's last word on the exchange names each attempt's cause";

  const SimLog log = finishedLog();
  EXPECT_EQ(requestsOf(log, row.request), 3);
  EXPECT_EQ(log.count("commands"), 0) << "never in monitor mode";
  EXPECT_EQ(requestsOf(log, "500 write"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NoGoodReplyTest,
    ::testing::Values(
        NoAnswerCase{"VrefAlwaysDamaged",
                     {"--damage-reply", "311"},
                     "  Parameter Structure CRC: ",
                     false,
                     "311 read",
                     "CONTROLLER DOES NOT RESPOND to register 311 read",
                     "a damaged reply (check characters"},
        NoAnswerCase{"SerialModeReplyAlwaysDamaged",
                     {"--damage-reply", "8"},
                     "- Putting the controller in Serial Mode",
                     true,
                     "008 write",
                     "CONTROLLER DOES NOT RESPOND to register 008 write",
                     "a damaged reply (check characters"},
        NoAnswerCase{"AnotherCheckWithoutNoReplyCheck",
                     {"--other-reply-check"},
                     "- READING CONTROLLER INFORMATION: ",
                     false,
                     "407 read",
                     "CONTROLLER DOES NOT RESPOND to register 407 read",
                     "a damaged reply (check characters \"AC\", its own \"AE\")"},
        NoAnswerCase{"GarbageBeforeEachReplyNamesNoRegister",
                     {"--garbage-before-reply"},
                     "- READING CONTROLLER INFORMATION: ",
                     false,
                     "407 read",
                     "CONTROLLER DOES NOT RESPOND to register 407 read",
                     "only replies naming another register"}),
    [](const ::testing::TestParamInfo<NoAnswerCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace k731e2e
