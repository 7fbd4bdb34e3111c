#include "controller.h"

#include <gtest/gtest.h>

namespace k731sim {
namespace {

std::string readRequest(const std::string& digits) {
  std::string body = std::string{kStx, kAddressByte} + digits + "0" + kEtx;
  return body + frameCheck(body);
}

std::string writeRequest(const std::string& digits, const std::string& data) {
  std::string body = std::string{kStx, kAddressByte} + digits + "1" + data + kEtx;
  return body + frameCheck(body);
}

const std::string kMonitorModeSwitch = writeRequest("500", "1");

/// Feeds bytes one by one and collects every answer, as the line would send it.
class ControllerTest : public ::testing::Test {
 protected:
  SimulatedController& controller() {
    if (!controller_) controller_.emplace(options);
    return *controller_;
  }
  std::string feed(const std::string& bytes) {
    std::string answer;
    for (char byte : bytes) {
      ControllerOutput output = controller().take(byte);
      answer += output.bytes;
      endless = endless || output.startsEndlessStream;
    }
    return answer;
  }
  void enterMonitorMode() {
    ASSERT_EQ("", feed(kMonitorModeSwitch));
    ASSERT_EQ(SimulatedController::Mode::kMonitor, controller().mode());
  }

  SimOptions options;
  bool endless = false;

 private:
  std::optional<SimulatedController> controller_;
};

TEST_F(ControllerTest, IdentityRepliesCarryTheValuesWhereTheLoaderCutsThem) {
  // Positions count from 1 at the STX of the reply.
  struct Case {
    std::string digits;
    std::size_t first;
    std::string value;
    std::string data;
  } cases[] = {
      {"407", 7, "518244 ", "518244 "}, {"323", 7, "SN01234567", "SN01234567"},
      {"404", 7, "1A2F", "1A2F"},       {"311", 10, "100", "VR=100"},
      {"310", 10, "120", "VE=120"},     {"325", 7, "EM02.05-A1", "EM02.05-A1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.digits);
    const std::string reply = feed(readRequest(row.digits));
    ASSERT_EQ(6 + row.data.size() + 3, reply.size());
    EXPECT_EQ((std::string{kStx, kAddressByte} + row.digits + "0"), reply.substr(0, 6));
    EXPECT_EQ(row.data, reply.substr(6, row.data.size()));
    EXPECT_EQ(row.value, reply.substr(row.first - 1, row.value.size()));
    EXPECT_EQ(kEtx, reply[6 + row.data.size()]);
    EXPECT_EQ(frameCheck(reply.substr(0, reply.size() - 2)), reply.substr(reply.size() - 2));
  }
  EXPECT_EQ(6, controller().counters().frames);
}

TEST_F(ControllerTest, IdentityComesFromTheOptionsByteForByte) {
  options.listingCode = "2207K4B";
  options.serial = std::string("\x80\x00", 2) + "AB01  \xFF\xFF";
  options.vref = "095";
  EXPECT_EQ(buildReplyFrame("407", "2207K4B"), feed(readRequest("407")));
  EXPECT_EQ(buildReplyFrame("323", options.serial), feed(readRequest("323")));
  EXPECT_EQ(buildReplyFrame("311", "VR=095"), feed(readRequest("311")));
}

TEST_F(ControllerTest, AcknowledgesSerialModeAndSwitchesToMonitorModeSilently) {
  EXPECT_EQ(buildReplyFrame("008", "0"), feed(writeRequest("008", "0")));
  EXPECT_EQ(SimulatedController::Mode::kRegister, controller().mode());
  EXPECT_EQ("", feed(kMonitorModeSwitch));
  EXPECT_EQ(SimulatedController::Mode::kMonitor, controller().mode());
}

TEST_F(ControllerTest, PassesOverUnknownRegistersDamagedFramesAndNoise) {
  std::string damaged = readRequest("407");
  damaged.back() = '1';
  EXPECT_EQ("", feed(readRequest("999")));
  EXPECT_EQ("", feed(writeRequest("407", "1")));
  EXPECT_EQ("", feed(writeRequest("500", "0")));
  EXPECT_EQ("", feed(damaged));
  EXPECT_EQ("", feed("E1000AB\r"));
  EXPECT_EQ(SimulatedController::Mode::kRegister, controller().mode());
  EXPECT_EQ(3, controller().counters().frames);
  EXPECT_EQ(1, controller().counters().damagedFrames);
  // Still answers the next good frame.
  EXPECT_EQ(buildReplyFrame("404", "1A2F"), feed(readRequest("404")));
}

TEST_F(ControllerTest, AnswersOnlyFromTheNthCopyOfARequestInARow) {
  options.answerFromAttempt = 3;
  EXPECT_EQ("", feed(readRequest("407")));
  EXPECT_EQ("", feed(readRequest("407")));
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("407")));
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("407")));
  // Another request starts its own count.
  EXPECT_EQ("", feed(readRequest("323")));
  EXPECT_EQ("", feed(readRequest("323")));
  EXPECT_EQ(buildReplyFrame("323", "SN01234567"), feed(readRequest("323")));
  EXPECT_EQ(4, controller().counters().ignoredCopies);
  // The switch to monitor mode takes effect at once: the loader sends it only once.
  enterMonitorMode();
}

TEST_F(ControllerTest, ReplyFaultsShapeEveryReplyFrame) {
  struct Case {
    const char* what;
    void (*set)(SimOptions&);
    std::string reply407;
    std::string reply008;
    bool endless;
  } cases[] = {
      {"silent", [](SimOptions& o) { o.silent = true; }, "", "", false},
      {"garbage", [](SimOptions& o) { o.garbageBeforeReply = true; },
       "xx" + buildReplyFrame("407", "518244 "), "xx" + buildReplyFrame("008", "0"), false},
      {"NUL before ETX", [](SimOptions& o) { o.nulBeforeEtx = true; },
       buildReplyFrame("407", "518244 ", true), buildReplyFrame("008", "0", true), false},
      {"endless", [](SimOptions& o) { o.endlessReply = true; },
       std::string{kStx, kAddressByte} + "4070", buildReplyFrame("008", "0"), true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    SimOptions faulty;
    row.set(faulty);
    SimulatedController controller(faulty);
    std::string reply407;
    bool streaming = false;
    for (char byte : readRequest("407")) {
      ControllerOutput output = controller.take(byte);
      reply407 += output.bytes;
      streaming = streaming || output.startsEndlessStream;
    }
    std::string reply008;
    for (char byte : writeRequest("008", "0")) reply008 += controller.take(byte).bytes;
    EXPECT_EQ(row.reply407, reply407);
    EXPECT_EQ(row.reply008, reply008);
    EXPECT_EQ(row.endless, streaming);
  }
}

TEST_F(ControllerTest, LateRepliesGoOutOneRequestLateAndMonitorModeDropsTheHeldOne) {
  options.lateReplies = true;
  EXPECT_EQ("", feed(readRequest("407")));
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("407")));
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("311")));
  EXPECT_EQ(buildReplyFrame("311", "VR=100"), feed(readRequest("999")));  // not answered
  EXPECT_EQ("", feed(writeRequest("008", "0")));
  EXPECT_EQ("", feed(kMonitorModeSwitch));  // the serial-mode reply held is dropped
  EXPECT_EQ(SimulatedController::Mode::kMonitor, controller().mode());
  EXPECT_EQ("*", feed("C1A2F\r"));
}

TEST_F(ControllerTest, DamagedRepliesKeepTheCheckOfTheUndamagedFrame) {
  options.damagedReplies = {{"311", 2}, {"407", -1}, {"008", -1}};
  auto damaged = [](std::string frame, std::size_t position) {
    frame[position - 1] = static_cast<char>(frame[position - 1] ^ 0x08);
    return frame;
  };
  const std::string vref = buildReplyFrame("311", "VR=100");
  EXPECT_EQ(damaged(vref, 10), feed(readRequest("311")));
  EXPECT_EQ("\x02\x80" "3110VR=900\x03" + vref.substr(vref.size() - 2), feed(readRequest("311")));
  EXPECT_EQ(vref, feed(readRequest("311")));  // the first two only
  const std::string code = buildReplyFrame("407", "518244 ");
  for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(damaged(code, 10), feed(readRequest("407")));
  EXPECT_EQ(damaged(buildReplyFrame("008", "0"), 7), feed(writeRequest("008", "0")));
  EXPECT_EQ(buildReplyFrame("323", "SN01234567"), feed(readRequest("323")));
}

TEST_F(ControllerTest, AnotherReplyCheckCountsTheStx) {
  options.otherReplyCheck = true;
  const std::string usual = buildReplyFrame("407", "518244 ");
  std::string other = feed(readRequest("407"));
  ASSERT_EQ(usual.size(), other.size());
  EXPECT_EQ(usual.substr(0, usual.size() - 2), other.substr(0, other.size() - 2));
  // AE with the STX's 02 in: AC.
  EXPECT_EQ("AE", usual.substr(usual.size() - 2));
  EXPECT_EQ("AC", other.substr(other.size() - 2));
}

TEST_F(ControllerTest, EndlessReplyNeverSendsEtxOrNul) {
  options.endlessReply = true;
  feed(readRequest("407"));
  ASSERT_TRUE(endless);
  for (int i = 0; i < 1000; ++i) {
    const char c = controller().nextStreamChar();
    ASSERT_NE(kEtx, c);
    ASSERT_NE('\0', c);
  }
}

TEST_F(ControllerTest, StoresAndReadsBackBytesInMonitorMode) {
  enterMonitorMode();
  EXPECT_EQ("*", feed("C1A2F\r"));
  EXPECT_EQ("*", feed("E1000AB\r"));
  EXPECT_EQ("*", feed("EFFFF01\r"));
  // The reply to "R" comes only with the second CR, which is no empty command.
  EXPECT_EQ("", feed("R1000\r"));
  EXPECT_EQ("AB", feed("\r"));
  EXPECT_EQ("01", feed("RFFFF\r\r"));
  EXPECT_EQ("00", feed("R1001\r\r"));
  EXPECT_EQ("", feed("\r\r\r"));  // empty lines
  const ControllerCounters& counters = controller().counters();
  EXPECT_EQ(6, counters.commands);
  EXPECT_EQ(1, counters.structureChecks);
  EXPECT_EQ(2, counters.writes);
  EXPECT_EQ(3, counters.reads);
  EXPECT_EQ(0, counters.malformed);
  EXPECT_EQ((std::map<std::uint16_t, std::uint8_t>{{0x1000, 0xAB}, {0xFFFF, 0x01}}),
            controller().memory().lastWritten());
}

TEST_F(ControllerTest, AnswersMalformedMonitorLinesWithQuestionMarks) {
  enterMonitorMode();
  struct Case {
    const char* what;
    std::string line;
    std::string reply;
  } cases[] = {
      {"unknown command", "X\r", "?"},
      {"lower-case command", "e1000AB\r", "?"},
      {"lower-case hex in E", "E1000ab\r", "?"},
      {"short E", "E1000A\r", "?"},
      {"long E", "E1000ABC\r", "?"},
      {"line feed in E", "E1000AB\n\r", "?"},
      {"lower-case hex in R: two characters as for any R", "R10ff\r\r", "??"},
      {"short R", "R10\r\r", "??"},
      {"R without its second CR, then an E", "R1000\rE100101\r", "??*"},
      {"line longer than any command", "C" + std::string(100, '1') + "\r", "?"},
  };
  long malformed = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.reply, feed(row.line));
    EXPECT_EQ(++malformed, controller().counters().malformed);
  }
  EXPECT_EQ((std::map<std::uint16_t, std::uint8_t>{{0x1001, 0x01}}),
            controller().memory().lastWritten());
}

TEST_F(ControllerTest, TellsAWrongStructureCrcApart) {
  options.crc = "1a2f";  // the loader sends the CRC text in upper case
  enterMonitorMode();
  EXPECT_EQ("*", feed("C1A2F\r"));
  EXPECT_EQ("!", feed("C1a2f\r"));
  EXPECT_EQ("!", feed("C\r"));
  EXPECT_EQ(2, controller().counters().crcMismatches);
}

TEST_F(ControllerTest, AnswersEscToTheNthWriteOnly) {
  options.escOnWrite = 2;
  enterMonitorMode();
  EXPECT_EQ("*", feed("E1000AB\r"));
  EXPECT_EQ(std::string(1, kEsc), feed("E1001CD\r"));
  EXPECT_EQ("*", feed("E1002EF\r"));
  EXPECT_EQ("CD", feed("R1001\r\r"));  // the byte answered with ESC is stored all the same
}

TEST_F(ControllerTest, StuckBytesKeepTheirValue) {
  options.memoryFill = 0x5A;
  options.stuck = {{0x1001, 0x00}, {0x2000, 0x77}};
  enterMonitorMode();
  feed("E100011\rE100122\r");
  EXPECT_EQ("11", feed("R1000\r\r"));
  EXPECT_EQ("00", feed("R1001\r\r"));
  EXPECT_EQ("77", feed("R2000\r\r"));
  EXPECT_EQ("5A", feed("R3000\r\r"));
  EXPECT_EQ(1, controller().memory().differences());
}

TEST_F(ControllerTest, CanAnswerReadsInLowerCaseHex) {
  options.lowercaseHex = true;
  enterMonitorMode();
  feed("E0000AB\r");
  EXPECT_EQ("ab", feed("R0000\r\r"));
}

TEST_F(ControllerTest, FallsSilentAfterNMonitorCommands) {
  options.monitorSilenceAfter = 2;
  enterMonitorMode();
  EXPECT_EQ("*", feed("C1A2F\r"));
  EXPECT_EQ("*", feed("E000001\r"));
  EXPECT_EQ("", feed("E000102\r"));
  EXPECT_EQ("", feed("R0000\r\r"));
  EXPECT_EQ(2, controller().counters().unanswered);
  EXPECT_EQ(1u, controller().memory().lastWritten().size());
  // Register frames are still answered.
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("407")));
}

TEST_F(ControllerTest, HangsUpAfterNMonitorCommands) {
  options.hangupAfter = 2;
  enterMonitorMode();
  EXPECT_EQ("*", feed("C1A2F\r"));
  EXPECT_FALSE(controller().hangupDue());
  EXPECT_EQ("*", feed("E000001\r"));
  EXPECT_TRUE(controller().hangupDue());
  EXPECT_EQ("", feed("R0000\r\r"));  // nothing more once the hang-up is due
}

TEST_F(ControllerTest, HangUpAfterNoCommandComesWithMonitorMode) {
  options.hangupAfter = 0;
  enterMonitorMode();
  EXPECT_TRUE(controller().hangupDue());
}

TEST_F(ControllerTest, AnStxInMonitorModeBeginsTheNextLoadingCycle) {
  enterMonitorMode();
  feed("E000001\rR00");  // a line left unfinished
  EXPECT_EQ(buildReplyFrame("407", "518244 "), feed(readRequest("407")));
  EXPECT_EQ(SimulatedController::Mode::kRegister, controller().mode());
  EXPECT_EQ("", feed("R0000\r\r"));
  enterMonitorMode();
  EXPECT_EQ("01", feed("R0000\r\r"));  // the memory stays
}

}  // namespace
}  // namespace k731sim
