#include "link/register_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake_clock.h"
#include "console/fake_terminal.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"
#include "link/controller_link.h"
#include "link/fake_serial_device.h"
#include "link/register_link.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kPort = "/dev/fake-port";
constexpr auto kAnswerDelay = 5ms;
const std::string kRequest = buildReadRequest(407);
const std::string kRequestEvent = "sent 02 80 34 30 37 30 03 38 30";
// The controller's check of this reply is AE: 0x80 ^ "4070518244 " ^ ETX.
const std::string kReply = "\x02\x80" "4070518244 \x03" "AE";

// A reply frame as the controller builds it: STX, address, the register digits, "0",
// the data, ETX and its check characters.
std::string replyFrame(std::string_view registerDigits, std::string_view data) {
  std::string frame = std::string("\x02\x80") + std::string(registerDigits) + "0" +
                      std::string(data) + "\x03";
  return frame + frameCheck(frame);
}

const std::string kVrefReply = replyFrame("311", "VR=100");

// A register exchange on an open link whose controller answers the n-th request
// frame (counted from 0) with the text scripted for it, kAnswerDelay after it was sent.
class RegisterExchangeTest : public ::testing::Test {
 protected:
  RegisterExchangeTest() : device_(opener_.add(kPort)) {
    link_.openLink(LinkSettings{kPort});
    device_.events.clear();
    device_.onSend = [this](std::string_view) {
      auto answer = answers_.find(frames_++);
      if (answer != answers_.end()) device_.arrive(answer->second, kAnswerDelay);
    };
  }

  std::string exchange() { return exchange_.exchangeFrame(kRequest); }
  // The end of the program that an exchange gives; a failure when it returned.
  ProgramEnd endOfExchange() {
    try {
      exchange();
    } catch (const ProgramEnd& end) {
      return end;
    }
    ADD_FAILURE() << "the exchange returned";
    return {};
  }

  FakeClock clock_;
  FakeTerminal terminal_{clock_};
  FakeSerialPortOpener opener_{clock_};
  FakeSerialDevice& device_;
  ControllerLink link_{opener_, clock_};
  Console console_{terminal_, clock_};
  RegisterExchange exchange_{link_, console_, clock_};
  // As with --no-reply-check: only the register field is judged.
  RegisterExchange unchecked_{link_, console_, clock_, ReplyCheck::kRegisterOnly};
  std::map<int, std::string> answers_;
  int frames_ = 0;
};

TEST_F(RegisterExchangeTest, OneAttemptDropsRtsSendsDrainsRaisesRtsAndCollects) {
  answers_[0] = kReply;

  EXPECT_EQ(kReply, exchange());

  EXPECT_THAT(device_.events, ElementsAre("rts off", kRequestEvent, "drain", "rts on"));
  EXPECT_TRUE(device_.rts);
  EXPECT_EQ(Clock::Duration(kAnswerDelay), clock_.elapsed());
}

TEST_F(RegisterExchangeTest, AnAnswerToTheSecondFrameComesAfterOneRetryPause) {
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(2, frames_);
  // The first window, the retry pause, then the answer.
  EXPECT_EQ(ControllerLink::kReceiveWindow + RegisterExchange::kRetryPause + kAnswerDelay, clock_.elapsed());
  EXPECT_EQ(std::string(80, ' '), console_.rowText(1));
}

TEST_F(RegisterExchangeTest, ASilentControllerGetsThreeFramesThenTheProgramEnds) {
  const ProgramEnd end = endOfExchange();

  EXPECT_EQ(exit_status::kControllerSilent, end.exitStatus);
  EXPECT_EQ("CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts)\neach: no reply",
            end.report);
  EXPECT_THAT(device_.notes, ElementsAre("no answer to register 407 read, attempt 1: no reply",
                                         "no answer to register 407 read, attempt 2: no reply",
                                         "no answer to register 407 read, attempt 3: no reply",
                                         "CONTROLLER DOES NOT RESPOND to register 407 read "
                                         "(attempt 1: no reply; attempt 2: no reply; "
                                         "attempt 3: no reply)"));

  EXPECT_THAT(device_.events,
              ElementsAre("rts off", kRequestEvent, "drain", "rts on",  //
                          "rts off", kRequestEvent, "drain", "rts on",  //
                          "rts off", kRequestEvent, "drain", "rts on"));
  EXPECT_EQ(Clock::Duration(5s), clock_.elapsed());  // three windows, two pauses
  EXPECT_EQ("CONTROLLER DOES NOT RESPOND", console_.rowText(1).substr(0, 27));
  EXPECT_EQ(std::string(53, ' '), console_.rowText(1).substr(27));
  EXPECT_EQ(2, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());
}

// Three attempts without an answer end the program whatever kept the answer away; the
// report, for standard error and the trace, says for each attempt what it was.
TEST_F(RegisterExchangeTest, ThreeAttemptsWithoutAnAnswerEndTheProgramWithEachCause) {
  const std::string damaged = "\x02\x80" "4070518246 \x03" "AE";
  const std::string damagedCause = "a damaged reply (check characters \"AE\", its own \"AC\")";
  const std::string lateCause = "only replies naming another register (\"311\", not 407)";
  struct Case {
    const char* name;
    std::vector<std::string> answers;  ///< one per attempt; empty: none
    std::string causes;  ///< in the trace
    std::string met;     ///< the report's second line
  } cases[] = {
      {"damaged replies", {damaged, damaged, damaged},
       "attempt 1: " + damagedCause + "; attempt 2: " + damagedCause + "; attempt 3: " + damagedCause,
       "each: " + damagedCause},
      {"another register's replies", {kVrefReply, kVrefReply, kVrefReply},
       "attempt 1: " + lateCause + "; attempt 2: " + lateCause + "; attempt 3: " + lateCause,
       "each: " + lateCause},
      {"one of each", {"", damaged, kVrefReply},
       "attempt 1: no reply; attempt 2: " + damagedCause + "; attempt 3: " + lateCause,
       "1: no reply; 2: " + damagedCause + "; 3: " + lateCause},
      {"a reply cut off", {"\x02\x80" "4070", "", ""},
       "attempt 1: a reply cut off before its ETX; attempt 2: no reply; attempt 3: no reply",
       "1: a reply cut off before its ETX; 2: no reply; 3: no reply"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int first = frames_;
    answers_.clear();
    for (std::size_t i = 0; i < row.answers.size(); ++i) {
      if (!row.answers[i].empty()) answers_[first + static_cast<int>(i)] = row.answers[i];
    }
    device_.notes.clear();

    const ProgramEnd end = endOfExchange();

    EXPECT_EQ(exit_status::kControllerSilent, end.exitStatus);
    EXPECT_EQ("CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts)\n" + row.met,
              end.report);
    ASSERT_FALSE(device_.notes.empty());
    EXPECT_EQ("CONTROLLER DOES NOT RESPOND to register 407 read (" + row.causes + ")",
              device_.notes.back());
    EXPECT_EQ(3, frames_ - first);
  }
}

TEST_F(RegisterExchangeTest, WhatWaitedBeforeAnAttemptIsNotPartOfTheReply) {
  device_.arrive("old chatter");
  answers_[0] = kReply;

  EXPECT_EQ(kReply, exchange());
}

TEST_F(RegisterExchangeTest, ALateAnswerToTheFirstFrameIsFlushedBeforeTheSecond) {
  device_.onSend = [this](std::string_view) {
    if (frames_++ == 0) {
      device_.arrive("late", 1500ms);  // after the window, during the retry pause
    } else {
      device_.arrive(kReply, kAnswerDelay);
    }
  };

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(2, frames_);
}

// With the check characters left unjudged, what follows the ETX is taken as it comes.
TEST_F(RegisterExchangeTest, TheCharactersAfterTheEtxAreTakenAsTheyCome) {
  const std::string head = "\x02\x80" "4070AB\x03";
  struct Case {
    const char* name;
    std::string answer;
    std::string reply;
    Clock::Duration took;
  } cases[] = {
      {"whole reply", kReply, kReply, kAnswerDelay},
      {"one character after the ETX", head + "9", head + "9" + '\0', kAnswerDelay + 1s},
      {"nothing after the ETX", head, head + std::string(2, '\0'), kAnswerDelay + 2s},
      {"a NUL among the check characters", head + '\0' + "7", head + '\0' + "7", kAnswerDelay},
      {"check characters of another rule", head + "ZZ", head + "ZZ", kAnswerDelay},
      {"nothing after the two is taken", kReply + "more", kReply, kAnswerDelay},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    answers_ = {{frames_, row.answer}};
    Clock::TimePoint start = clock_.now();

    EXPECT_EQ(row.reply, unchecked_.exchangeFrame(kRequest));
    EXPECT_EQ(row.took, clock_.now() - start);
  }
}

// A reply of the right register whose check characters are not its own is a failed
// attempt, at once: the retry pause and the next attempt follow.
TEST_F(RegisterExchangeTest, AReplyCountsOnlyWithItsOwnCheckCharactersInEitherCase) {
  const std::string head = "\x02\x80" "4070518244 \x03";
  struct Case {
    const char* name;
    std::string answer;
    bool answers;
    Clock::Duration firstAttempt;  ///< from the request to the attempt's end
  } cases[] = {
      {"upper-case check", head + "AE", true, kAnswerDelay},
      {"lower-case check", head + "ae", true, kAnswerDelay},
      {"mixed case", head + "aE", true, kAnswerDelay},
      {"wrong check", head + "AF", false, kAnswerDelay},
      {"a data byte damaged, the old check", "\x02\x80" "4070518246 \x03" "AE", false, kAnswerDelay},
      {"the check's digits swapped", head + "EA", false, kAnswerDelay},
      {"one check character missing", head + "A", false, kAnswerDelay + 1s},
      {"both check characters missing", head, false, kAnswerDelay + 2s},
      {"a NUL for a check character", head + '\0' + "E", false, kAnswerDelay},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int first = frames_;
    answers_ = {{first, row.answer}, {first + 1, kReply}};
    device_.notes.clear();
    Clock::TimePoint start = clock_.now();

    const std::string reply = exchange();

    EXPECT_EQ(row.answers ? row.answer : kReply, reply);
    EXPECT_EQ(row.answers ? 1 : 2, frames_ - first);
    const Clock::Duration took =
        row.answers ? row.firstAttempt : row.firstAttempt + RegisterExchange::kRetryPause + kAnswerDelay;
    EXPECT_EQ(took, clock_.now() - start);
    EXPECT_EQ(row.answers ? 0u : 2u, device_.notes.size());  // the damage, the failed attempt
  }
}

// A late reply to an earlier request names another register: it is no answer, and the
// attempt goes on collecting with the window of each character.
TEST_F(RegisterExchangeTest, AReplyNamingAnotherRegisterIsPassedOverAndCollectingGoesOn) {
  device_.onSend = [this](std::string_view) {
    ++frames_;
    device_.arrive(kVrefReply, kAnswerDelay);
    device_.arrive(kReply, kAnswerDelay + 900ms);
  };

  EXPECT_EQ(kReply, exchange());

  EXPECT_THAT(device_.events, ElementsAre("rts off", kRequestEvent, "drain", "rts on"));
  EXPECT_EQ(Clock::Duration(kAnswerDelay + 900ms), clock_.elapsed());
  EXPECT_THAT(device_.notes, ElementsAre("reply passed over, it names \"311\", not 407: "
                                         "\\x02\\x803110VR=100\\x03" + frameCheck(kVrefReply.substr(0, 13))));
}

// The register rule holds with the check characters judged or not.
TEST_F(RegisterExchangeTest, AFrameThatDoesNotNameTheRegisterIsNoAnswer) {
  std::string wrongCheck = kVrefReply;
  wrongCheck.back() ^= 0x01;
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"another register", kVrefReply},
      {"the serial-mode register", replyFrame("008", "0")},
      {"another register, damaged", wrongCheck},
      {"characters before the STX", "xx" + kReply},
      {"a reply that begins with ETX", "\x03" "12"},
      {"a frame too short for a register field", "\x02\x80" "40\x03" "F7"},
  };
  for (RegisterExchange* judge : {&exchange_, &unchecked_}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(row.name);
      const int first = frames_;
      answers_ = {{first, row.frame}, {first + 1, kReply}};
      Clock::TimePoint start = clock_.now();

      EXPECT_EQ(kReply, judge->exchangeFrame(kRequest));

      EXPECT_EQ(2, frames_ - first);
      // The first window closes a second after the frame's last character.
      EXPECT_EQ(kAnswerDelay + 1s + RegisterExchange::kRetryPause + kAnswerDelay, clock_.now() - start);
    }
  }
}

// A controller that answers each request only when the next one has come: the reply
// to 407 arrives in the first window of 323 and must not be taken for it.
TEST_F(RegisterExchangeTest, AControllerAnsweringOneRequestLateGetsEachRegistersOwnReply) {
  const std::string serialReply = replyFrame("323", "SN01234567");
  std::string held;
  device_.onSend = [&](std::string_view sent) {
    ++frames_;
    if (!held.empty()) device_.arrive(held, kAnswerDelay);
    held = registerFieldOf(sent) == "407" ? kReply : serialReply;
  };

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(serialReply, exchange_.exchangeFrame(buildReadRequest(323)));

  const std::string serialEvent = "sent " + hexBytes(buildReadRequest(323));
  EXPECT_THAT(device_.events, ElementsAre("rts off", kRequestEvent, "drain", "rts on",  //
                                          "rts off", kRequestEvent, "drain", "rts on",  //
                                          "rts off", serialEvent, "drain", "rts on",    //
                                          "rts off", serialEvent, "drain", "rts on"));
  EXPECT_EQ(4, frames_);
  // 407: a silent window, the pause, the answer; 323: the late 407 reply and a second
  // after it, the pause, the answer.
  EXPECT_EQ(Clock::Duration(2s + kAnswerDelay + kAnswerDelay + 2s + kAnswerDelay), clock_.elapsed());
  ASSERT_EQ(3u, device_.notes.size());
  EXPECT_EQ("no answer to register 407 read, attempt 1: no reply", device_.notes[0]);
  EXPECT_EQ(0u, device_.notes[1].find("reply passed over, it names \"407\", not 323: "));
  EXPECT_EQ("no answer to register 323 read, attempt 1: only replies naming another register "
            "(\"407\", not 323)",
            device_.notes[2]);
}

TEST_F(RegisterExchangeTest, ANulBeforeTheEtxEndsTheAttemptAtOnce) {
  answers_[0] = std::string("\x02" "AB\0CD\x03" "XY", 9);
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(2, frames_);
  EXPECT_EQ(kAnswerDelay + RegisterExchange::kRetryPause + kAnswerDelay, clock_.elapsed());
}

// A reply of 407 whose ETX is the n-th character.
std::string replyWithEtxAt(std::size_t n) { return replyFrame("407", std::string(n - 7, 'A')); }

TEST_F(RegisterExchangeTest, AReplyThatGrowsToItsLongestWithoutEtxCountsAsTimedOut) {
  answers_[0] = replyWithEtxAt(RegisterExchange::kLongestReply + 1);
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(2, frames_);
  EXPECT_EQ(kAnswerDelay + RegisterExchange::kRetryPause + kAnswerDelay, clock_.elapsed())
      << "the attempt ends with its longest character, not at the end of its window";
}

TEST_F(RegisterExchangeTest, AReplyWhoseEtxIsItsLongestCharacterIsAccepted) {
  std::string longest = replyWithEtxAt(RegisterExchange::kLongestReply);
  answers_[0] = longest;

  EXPECT_EQ(longest, exchange());
  EXPECT_EQ(1, frames_);
}

// Frames passed over count towards the bound: a line that chatters other registers'
// replies must not hold the attempt either.
TEST_F(RegisterExchangeTest, TheLongestReplyBoundCountsThePassedOverFrames) {
  std::string chatter;
  while (chatter.size() < 150) chatter += kVrefReply;
  for (bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "the answer's ETX is the attempt's longest character" : "one more");
    const int first = frames_;
    const std::string answer =
        replyWithEtxAt(RegisterExchange::kLongestReply - chatter.size() + (fits ? 0 : 1));
    answers_ = {{first, chatter + answer}, {first + 1, kReply}};

    EXPECT_EQ(fits ? answer : kReply, exchange());
    EXPECT_EQ(fits ? 1 : 2, frames_ - first);
  }
}

// The key that hurries the retry has done its work: left waiting, it would go into
// the model number typed next. A key typed before the pause is the operator's for
// what comes after, and neither ends the pause nor is taken by it.
TEST_F(RegisterExchangeTest, AKeyPressedDuringTheRetryPauseEndsItAndIsSpentOnIt) {
  answers_[1] = kReply;
  terminal_.pressKeys("1");          // during the first attempt
  terminal_.pressKeys("x", 1300ms);  // 0.3 s into the pause

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(1300ms + kAnswerDelay, clock_.elapsed());
  EXPECT_EQ("1", console_.pollKey());
  EXPECT_EQ("", console_.pollKey());
}

TEST_F(RegisterExchangeTest, EveryExchangeBeginsWithAnAttemptWithoutPause) {
  answers_[1] = kReply;
  exchange();
  answers_[2] = kReply;
  Clock::TimePoint start = clock_.now();

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(Clock::Duration(kAnswerDelay), clock_.now() - start);
}

TEST_F(RegisterExchangeTest, ALineErrorWhileCollectingIsPassedOver) {
  answers_[0] = kReply;
  device_.injectLineError(kAnswerDelay);  // comes with the first character

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(1, frames_);
}

// What the flush left stands before the reply and moves every position of it: the
// reply names no register of the request, and the next attempt brings it clean.
TEST_F(RegisterExchangeTest, WhatALineErrorLeftInTheFlushMakesTheReplyNoAnswer) {
  device_.arrive("ZZ");
  device_.injectLineError();
  answers_[0] = kReply;
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(2, frames_);
  ASSERT_FALSE(device_.notes.empty());
  EXPECT_EQ(0u, device_.notes[0].find("reply passed over, it names \"\\x02\\x804\", not 407: ZZ"));
}

// A line error before a check character is passed over like one before the ETX; the
// check then tells whether a character was lost.
TEST_F(RegisterExchangeTest, ALineErrorAmongTheCheckCharactersIsPassedOver) {
  device_.onSend = [this](std::string_view) {
    ++frames_;
    device_.arrive(kReply.substr(0, kReply.size() - 2), kAnswerDelay);
    device_.injectLineError(kAnswerDelay + 1ms);
    device_.arrive(kReply.substr(kReply.size() - 2), kAnswerDelay + 1ms);
  };

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(1, frames_);
}

// The reply to the serial-mode write is judged as a read's: a late reply of 325, then a
// damaged one, then the answer.
TEST_F(RegisterExchangeTest, TheSerialModeReplyIsJudgedLikeARead) {
  const std::string serialMode = buildWriteRequest(8, "0");
  std::string damaged = replyFrame("008", "0");
  damaged[6] = '8';
  answers_[0] = replyFrame("325", "EM02.05-A1");
  answers_[1] = damaged;
  answers_[2] = replyFrame("008", "0");

  EXPECT_EQ(replyFrame("008", "0"), exchange_.exchangeFrame(serialMode));

  EXPECT_EQ(3, frames_);
  ASSERT_EQ(4u, device_.notes.size());
  EXPECT_EQ("no answer to register 008 write, attempt 1: only replies naming another register "
            "(\"325\", not 008)",
            device_.notes[1]);
  EXPECT_EQ("no answer to register 008 write, attempt 2: a damaged reply (check characters "
            "\"" + damaged.substr(8) + "\", its own \"" + frameCheck(damaged.substr(0, 8)) + "\")",
            device_.notes[3]);
}

TEST_F(RegisterExchangeTest, AnOverflowAbandonsTheExchange) {
  answers_[0] = kReply;
  device_.injectOverflow(kAnswerDelay);

  try {
    exchange();
    FAIL() << "the exchange returned";
  } catch (const OperationError& error) {
    EXPECT_EQ(error_number::kBufferOverflow, error.number());
  }
  EXPECT_EQ(1, frames_);
}

TEST_F(RegisterExchangeTest, SendWithoutReplyLeavesRtsOffAndTheAnswerQueued) {
  device_.arrive("old");
  answers_[0] = "K";
  const std::string monitorMode = buildWriteRequest(500, "1");

  exchange_.sendWithoutReply(monitorMode);

  EXPECT_THAT(device_.events, ElementsAre("rts off", "sent 02 80 35 30 30 31 31 03 42 36"));
  EXPECT_FALSE(device_.rts);
  EXPECT_EQ(Clock::Duration::zero(), clock_.elapsed());
  clock_.advance(kAnswerDelay);
  EXPECT_EQ("K", link_.readChars(link_.charsWaiting()));
}

}  // namespace
}  // namespace k731
