#include "fault_injector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <functional>

#include "controller.h"
#include "sim_options.h"

namespace k731sim {
namespace {

std::string readRequest(const std::string& digits) {
  std::string body = std::string{kStx, kAddressByte} + digits + "0" + kEtx;
  return body + frameCheck(body);
}

const std::string kMonitorModeSwitch = [] {
  std::string body = std::string{kStx, kAddressByte} + "5001" + "1" + kEtx;
  return body + frameCheck(body);
}();

/// What the controller sends for some bytes, with the delay of the last non-empty answer.
struct Answer {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

Answer feed(SimulatedController& controller, const std::string& bytes) {
  Answer answer;
  for (char byte : bytes) {
    ControllerOutput output = controller.take(byte);
    if (!output.bytes.empty()) answer.delay = output.delay;
    answer.bytes += output.bytes;
  }
  return answer;
}

SimOptions everyReplyFaulted(FaultKind kind) {
  SimOptions options;
  options.faults.seed = 731;
  options.faults.monitorRate = 1;
  options.faults.kinds = {kind};
  return options;
}

int bitsApart(const std::string& a, const std::string& b) {
  int bits = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    bits += static_cast<int>(std::bitset<8>(static_cast<unsigned char>(a[i] ^ b[i])).count());
  }
  return bits;
}

// ---------------------------------------------------------------------------------------
// Register replies: each kind at a rate of 1, on the reply to 323.

struct RegisterCase {
  const char* name;
  FaultKind kind;
  std::function<void(const Answer& answer, const std::string& good)> check;
};
void PrintTo(const RegisterCase& row, std::ostream* out) { *out << row.name; }

const std::string kSerialReply = buildReplyFrame("323", "SN01234567");

const RegisterCase kRegisterCases[] = {
    {"damage", FaultKind::kDamage,
     [](const Answer& a, const std::string& good) {
       ASSERT_EQ(a.bytes.size(), good.size());
       EXPECT_EQ(a.bytes[0], kStx);
       EXPECT_EQ(bitsApart(a.bytes, good), 1);
     }},
    {"late", FaultKind::kLate,
     [](const Answer& a, const std::string& good) {
       EXPECT_EQ(a.bytes, good);
       EXPECT_GE(a.delay.count(), 300);
       EXPECT_LE(a.delay.count(), 1500);
     }},
    {"cut", FaultKind::kCut,
     [](const Answer& a, const std::string& good) {
       EXPECT_FALSE(a.bytes.empty());
       EXPECT_LT(a.bytes.size(), good.size());
       EXPECT_EQ(good.substr(0, a.bytes.size()), a.bytes);
     }},
    {"lost", FaultKind::kLost, [](const Answer& a, const std::string&) { EXPECT_EQ(a.bytes, ""); }},
    {"duplicate", FaultKind::kDuplicate,
     [](const Answer& a, const std::string& good) { EXPECT_EQ(a.bytes, good + good); }},
    {"foreign", FaultKind::kForeign,
     [](const Answer& a, const std::string& good) {
       ASSERT_GT(a.bytes.size(), good.size());
       const std::string foreign = a.bytes.substr(0, a.bytes.size() - good.size());
       EXPECT_EQ(a.bytes.substr(foreign.size()), good);
       EXPECT_EQ(foreign, buildReplyFrame(foreign.substr(2, 3), "0")) << "well-formed";
       EXPECT_NE(foreign.substr(2, 3), "323") << "names another register";
     }},
    {"noise", FaultKind::kNoise,
     [](const Answer& a, const std::string& good) {
       ASSERT_GE(a.bytes.size(), good.size() + 1);
       EXPECT_LE(a.bytes.size(), good.size() + 4);
       EXPECT_EQ(a.bytes.substr(a.bytes.size() - good.size()), good);
     }},
};

class RegisterFaultTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterFaultTest, ShapesTheReplyAndIsCountedByKind) {
  const RegisterCase& row = GetParam();
  SimulatedController controller(everyReplyFaulted(row.kind));
  const Answer answer = feed(controller, readRequest("323"));
  row.check(answer, kSerialReply);
  const std::string summary = controller.faultSummary();
  EXPECT_NE(summary.find(" " + std::string(faultKindName(row.kind)) + "=1 "), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("total=1 "), std::string::npos) << summary;
  const auto notes = controller.takeNotes();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
    return note.starts_with("fault " + std::string(faultKindName(row.kind)));
  }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegisterFaultTest, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RegisterFaults, SilenceLeavesThisAndUpToTwoMoreRequestsUnheard) {
  SimOptions options = everyReplyFaulted(FaultKind::kSilence);
  options.faults.monitorRate = 0;
  options.faults.registerRate = 1;
  options.faults.registerRateGiven = true;
  SimulatedController controller(options);
  EXPECT_EQ(feed(controller, readRequest("407")).bytes, "");
  int unheard = 0;
  for (const std::string& note : controller.takeNotes()) {
    if (note.starts_with("fault silence for ")) unheard = std::stoi(note.substr(18));
  }
  ASSERT_GE(unheard, 1);
  ASSERT_LE(unheard, 3);
  for (int i = 1; i < unheard; ++i) EXPECT_EQ(feed(controller, readRequest("407")).bytes, "");
  const auto notes = controller.takeNotes();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "silence: request not heard"), unheard - 1);
}

TEST(RegisterFaults, HangupSendsTheReplyThenClosesTheLine) {
  SimulatedController controller(everyReplyFaulted(FaultKind::kHangup));
  EXPECT_EQ(feed(controller, readRequest("323")).bytes, kSerialReply);
  EXPECT_TRUE(controller.hangupDue());
  EXPECT_EQ(feed(controller, readRequest("323")).bytes, "") << "nothing after the hang-up";
}

// ---------------------------------------------------------------------------------------
// Monitor mode: the kinds that frames alone can carry are never applied here.

struct MonitorCase {
  const char* name;
  FaultKind kind;
  std::string line;
  std::function<void(const Answer& answer, SimulatedController& controller)> check;
  long counted;
};
void PrintTo(const MonitorCase& row, std::ostream* out) { *out << row.name; }

const MonitorCase kMonitorCases[] = {
    {"damage of an E reply", FaultKind::kDamage, "E10005A\r",
     [](const Answer& a, SimulatedController&) {
       ASSERT_EQ(a.bytes.size(), 1u);
       EXPECT_EQ(bitsApart(a.bytes, "*"), 1);
       EXPECT_NE(a.bytes, "\x1B") << "never the abort reply";
     },
     1},
    {"late E reply", FaultKind::kLate, "E10005A\r",
     [](const Answer& a, SimulatedController&) {
       EXPECT_EQ(a.bytes, "*");
       EXPECT_GE(a.delay.count(), 100);
       EXPECT_LE(a.delay.count(), 1300) << "within the loader's bound";
     },
     1},
    {"lost R reply", FaultKind::kLost, "R1000\r\r",
     [](const Answer& a, SimulatedController&) { EXPECT_EQ(a.bytes, ""); }, 1},
    {"cut R reply", FaultKind::kCut, "R1000\r\r",
     [](const Answer& a, SimulatedController&) { EXPECT_EQ(a.bytes, "0"); }, 1},
    {"damaged read", FaultKind::kDamagedRead, "R1000\r\r",
     [](const Answer& a, SimulatedController&) {
       ASSERT_EQ(a.bytes.size(), 2u);
       EXPECT_TRUE(a.bytes ==
                       "\xB0"
                       "0" ||
                   a.bytes == "0\xB0");
     },
     1},
    {"wrong cell", FaultKind::kWrongCell, "E10005A\r",
     [](const Answer& a, SimulatedController& c) {
       EXPECT_EQ(a.bytes, "*");
       EXPECT_NE(c.memory().read(0x1000), 0x5A);
       EXPECT_EQ(c.memory().lastWritten().at(0x1000), 0x5A);
       EXPECT_EQ(c.memory().differences(), 1);
       char line[32];
       std::snprintf(line, sizeof line, "wrong-cell 1000=%02X\n", c.memory().read(0x1000));
       EXPECT_NE(c.faultSummary().find(line), std::string::npos) << c.faultSummary();
     },
     1},
    {"hidden wrong cell needs a write of 00", FaultKind::kHiddenWrongCell, "E10005A\r",
     [](const Answer& a, SimulatedController& c) {
       EXPECT_EQ(a.bytes, "*");
       EXPECT_EQ(c.memory().read(0x1000), 0x5A);
     },
     0},
    {"duplicate: register replies only", FaultKind::kDuplicate, "E10005A\r",
     [](const Answer& a, SimulatedController&) { EXPECT_EQ(a.bytes, "*"); }, 0},
    {"foreign: register replies only", FaultKind::kForeign, "R1000\r\r",
     [](const Answer& a, SimulatedController&) { EXPECT_EQ(a.bytes, "00"); }, 0},
    {"noise: register replies only", FaultKind::kNoise, "C1A2F\r",
     [](const Answer& a, SimulatedController&) { EXPECT_EQ(a.bytes, "*"); }, 0},
};

class MonitorFaultTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorFaultTest, ShapesTheReplyOrTheMemory) {
  const MonitorCase& row = GetParam();
  SimulatedController controller(everyReplyFaulted(row.kind));
  ASSERT_EQ(feed(controller, kMonitorModeSwitch).bytes, "");
  ASSERT_EQ(controller.mode(), SimulatedController::Mode::kMonitor);
  const Answer answer = feed(controller, row.line);
  row.check(answer, controller);
  EXPECT_NE(controller.faultSummary().find(" " + std::string(faultKindName(row.kind)) + "=" +
                                           std::to_string(row.counted)),
            std::string::npos)
      << controller.faultSummary();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MonitorFaultTest, ::testing::ValuesIn(kMonitorCases),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(MonitorFaults, AHiddenWrongCellReadsBackDamagedOnceThenAsItIs) {
  SimulatedController controller(everyReplyFaulted(FaultKind::kHiddenWrongCell));
  feed(controller, kMonitorModeSwitch);
  EXPECT_EQ(feed(controller, "E100000\r").bytes, "*");
  const std::uint8_t stored = controller.memory().read(0x1000);
  ASSERT_NE(stored, 0);
  char good[3];
  std::snprintf(good, sizeof good, "%02X", stored);
  const std::string first = feed(controller, "R1000\r\r").bytes;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(first[0]), static_cast<unsigned char>(good[0] ^ 0x80))
      << "the first character is no hex digit";
  EXPECT_EQ(first[1], good[1]);
  EXPECT_EQ(feed(controller, "R1000\r\r").bytes, good) << "a second read is good";
}

TEST(MonitorFaults, ADamagedReadIsPassingEvenWhenEveryReadDrawsIt) {
  SimulatedController controller(everyReplyFaulted(FaultKind::kDamagedRead));
  feed(controller, kMonitorModeSwitch);
  EXPECT_NE(feed(controller, "R1000\r\r").bytes, "00");
  EXPECT_EQ(feed(controller, "R1000\r\r").bytes, "00") << "a re-read of that address is good";
  EXPECT_EQ(feed(controller, "R1000\r\r").bytes, "00");
  EXPECT_NE(feed(controller, "R1001\r\r").bytes, "00") << "another address is not spared";
}

// A digit turned into another is a reply that reads as a value: never the same digit,
// never a non-hex byte, in the case the controller answers in; and never on the reading
// right after one it damaged of the same address, so two readings in a row that agree
// always hold the byte.
TEST(MonitorFaults, ADamagedDigitIsAnotherHexDigitAndNeverTwiceInARow) {
  for (const bool lowercase : {false, true}) {
    SCOPED_TRACE(lowercase ? "lower-case replies" : "upper-case replies");
    SimOptions options = everyReplyFaulted(FaultKind::kDamagedDigit);
    options.lowercaseHex = lowercase;
    options.initialMemory = {{0x1000, 0x5A}, {0x1001, 0xC3}};
    SimulatedController controller(options);
    feed(controller, kMonitorModeSwitch);
    const std::string good = lowercase ? "5a" : "5A";
    for (int pair = 0; pair < 20; ++pair) {
      const std::string damaged = feed(controller, "R1000\r\r").bytes;
      ASSERT_EQ(2u, damaged.size());
      EXPECT_EQ(1, (damaged[0] != good[0]) + (damaged[1] != good[1])) << damaged;
      const std::string digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
      EXPECT_EQ(std::string::npos, damaged.find_first_not_of(digits)) << damaged;
      EXPECT_EQ(good, feed(controller, "R1000\r\r").bytes) << "the reading after it is good";
    }
    EXPECT_NE(feed(controller, "R1001\r\r").bytes, lowercase ? "c3" : "C3")
        << "another address is not spared";
    EXPECT_NE(controller.faultSummary().find(" damaged-digit=21"), std::string::npos)
        << controller.faultSummary();
  }
}

TEST(MonitorFaults, AnUnreadableAddressStaysUnreadableAndOthersReadWell) {
  FaultSettings settings;
  settings.monitorRate = 1;
  FaultInjector faults(settings);
  std::string first = "5A", again = "5A", other = "5A";
  faults.damageRead(0x1000, true, first);
  faults.damageRead(0x1000, false, again);
  faults.damageRead(0x1001, false, other);
  EXPECT_EQ(first,
            "\xB5"
            "A");
  EXPECT_EQ(again,
            "\xB5"
            "A");
  EXPECT_EQ(other, "5A");
  EXPECT_EQ(faults.unreadable(), std::set<std::uint16_t>{0x1000});
  EXPECT_NE(faults.summary([](std::uint16_t) { return 0; }).find("unreadable 1000\n"),
            std::string::npos);
}

TEST(MonitorFaults, SilenceLeavesTheLineUnexecutedAndUnanswered) {
  SimulatedController controller(everyReplyFaulted(FaultKind::kSilence));
  feed(controller, kMonitorModeSwitch);
  EXPECT_EQ(feed(controller, "E10005A\r").bytes, "");
  EXPECT_TRUE(controller.memory().lastWritten().empty()) << "not executed";
  EXPECT_EQ(controller.counters().unanswered, 1);
}

// ---------------------------------------------------------------------------------------
// The dice

/// The whole traffic of a loading cycle's kind: identity reads, then writes and reads.
std::string traffic(std::uint64_t seed, double rate, std::string* summary) {
  SimOptions options;
  options.faults.seed = seed;
  options.faults.monitorRate = rate;
  SimulatedController controller(options);
  std::string out;
  for (const char* digits : {"407", "323", "404", "311", "310", "325"}) {
    out += feed(controller, readRequest(digits)).bytes + "|";
  }
  feed(controller, kMonitorModeSwitch);
  for (int address = 0x1000; address < 0x1000 + 200 && !controller.hangupDue(); ++address) {
    char line[16];
    std::snprintf(line, sizeof line, "E%04X%02X\r", address, address % 3 == 0 ? 0 : address & 0xFF);
    const Answer written = feed(controller, line);
    out += written.bytes + std::to_string(written.delay.count()) + "|";
  }
  for (int address = 0x1000; address < 0x1000 + 200 && !controller.hangupDue(); ++address) {
    char line[16];
    std::snprintf(line, sizeof line, "R%04X\r\r", address);
    out += feed(controller, line).bytes + "|";
  }
  *summary = controller.faultSummary();
  return out;
}

TEST(FaultDice, TheSameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
  std::string summaryA, summaryB, summaryC;
  const std::string a = traffic(42, 0.05, &summaryA);
  const std::string b = traffic(42, 0.05, &summaryB);
  const std::string c = traffic(43, 0.05, &summaryC);
  EXPECT_EQ(a, b);
  EXPECT_EQ(summaryA, summaryB);
  EXPECT_NE(a, c);
  EXPECT_EQ(summaryA.find("total=0 "), std::string::npos) << summaryA;
}

TEST(FaultDice, SplitMix64GivesItsKnownSequence) {
  // The first outputs of splitmix64 seeded with 0, as its reference code gives them.
  FaultDice dice(0);
  EXPECT_EQ(dice.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(dice.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(dice.next(), 0x06C45D188009454FULL);
}

TEST(FaultDice, WithoutARateNothingChanges) {
  std::string summary = "unset";
  SimOptions healthy;
  SimulatedController controller(healthy);
  EXPECT_EQ(feed(controller, readRequest("323")).bytes, kSerialReply);
  EXPECT_EQ(controller.faultSummary(), "") << "no summary lines without the fault mode";
  std::string ignored;
  EXPECT_EQ(traffic(1, 0, &summary), traffic(2, 0, &ignored)) << "a seed alone does nothing";
  EXPECT_EQ(summary, "");
}

// ---------------------------------------------------------------------------------------
// The command line

TEST(FaultOptions, TakeSeedRatesAndKindsAndRefuseWhatIsNoneOfThem) {
  const SimCommandLine parsed =
      parseSimCommandLine({"--fault-seed", "18446744073709551615", "--fault-rate=0.25",
                           "--register-fault-rate", "0.5", "--fault-kinds", "late,hangup"});
  ASSERT_EQ(parsed.action, SimCommandLine::Action::kRun) << parsed.problem;
  EXPECT_EQ(parsed.options.faults.seed, 18446744073709551615ULL);
  EXPECT_EQ(parsed.options.faults.monitorRate, 0.25);
  EXPECT_EQ(parsed.options.faults.effectiveRegisterRate(), 0.5);
  EXPECT_EQ(parsed.options.faults.kinds,
            (std::set<FaultKind>{FaultKind::kLate, FaultKind::kHangup}));
  EXPECT_EQ(parseSimCommandLine({"--fault-rate", "0.1"}).options.faults.effectiveRegisterRate(),
            0.1);
  EXPECT_FALSE(parseSimCommandLine({}).options.faults.active());
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"--fault-rate", "1.5"},
                                             {"--fault-rate", "x"},
                                             {"--fault-seed", "-1"},
                                             {"--fault-kinds", "late,gremlins"},
                                             {"--fault-kinds", ""}}) {
    EXPECT_EQ(parseSimCommandLine(wrong).action, SimCommandLine::Action::kUsageError)
        << wrong[0] << " " << wrong[1];
  }
}

}  // namespace
}  // namespace k731sim
