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
const std::string kReply = "\x02\x80" "4070518244 \x03" "9C";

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

  FakeClock clock_;
  FakeTerminal terminal_{clock_};
  FakeSerialPortOpener opener_{clock_};
  FakeSerialDevice& device_;
  ControllerLink link_{opener_, clock_};
  Console console_{terminal_, clock_};
  RegisterExchange exchange_{link_, console_, clock_};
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
  try {
    exchange();
    FAIL() << "the exchange returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(0, end.exitStatus);
  }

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

TEST_F(RegisterExchangeTest, TheCharactersAfterTheEtxAreTakenAsTheyCome) {
  struct Case {
    const char* name;
    std::string answer;
    std::string reply;
    Clock::Duration took;
  } cases[] = {
      {"whole reply", kReply, kReply, kAnswerDelay},
      {"one character after the ETX", std::string("\x02" "AB\x03" "9"), std::string("\x02" "AB\x03" "9\0", 6),
       kAnswerDelay + 1s},
      {"nothing after the ETX", std::string("\x02" "AB\x03"), std::string("\x02" "AB\x03\0\0", 6), kAnswerDelay + 2s},
      {"a reply that begins with ETX", std::string("\x03" "12"), std::string("\x03" "12"), kAnswerDelay},
      {"a NUL among the check characters", std::string("\x03\0" "7", 3), std::string("\x03\0" "7", 3), kAnswerDelay},
      {"nothing after the two is taken", kReply + "more", kReply, kAnswerDelay},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    answers_ = {{frames_, row.answer}};
    Clock::TimePoint start = clock_.now();

    EXPECT_EQ(row.reply, exchange());
    EXPECT_EQ(row.took, clock_.now() - start);
  }
}

TEST_F(RegisterExchangeTest, ANulBeforeTheEtxEndsTheAttemptAtOnce) {
  answers_[0] = std::string("\x02" "AB\0CD\x03" "XY", 9);
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(2, frames_);
  EXPECT_EQ(kAnswerDelay + RegisterExchange::kRetryPause + kAnswerDelay, clock_.elapsed());
}

TEST_F(RegisterExchangeTest, AReplyThatGrowsToItsLongestWithoutEtxCountsAsTimedOut) {
  answers_[0] = std::string(RegisterExchange::kLongestReply, 'A') + "\x03" "XY";
  answers_[1] = kReply;

  EXPECT_EQ(kReply, exchange());
  EXPECT_EQ(2, frames_);
}

TEST_F(RegisterExchangeTest, AReplyWhoseEtxIsItsLongestCharacterIsAccepted) {
  std::string longest = std::string(RegisterExchange::kLongestReply - 1, 'A') + "\x03" "XY";
  answers_[0] = longest;

  EXPECT_EQ(longest, exchange());
  EXPECT_EQ(1, frames_);
}

TEST_F(RegisterExchangeTest, AKeyEndsTheRetryPauseAndStaysForTheNextKeyRead) {
  answers_[1] = kReply;
  terminal_.pressKeys("x", 1300ms);  // 0.3 s into the pause

  EXPECT_EQ(kReply, exchange());

  EXPECT_EQ(1300ms + kAnswerDelay, clock_.elapsed());
  EXPECT_EQ("x", console_.pollKey());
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

TEST_F(RegisterExchangeTest, WhatALineErrorLeftInTheFlushBecomesPartOfTheReply) {
  device_.arrive("ZZ");
  device_.injectLineError();
  answers_[0] = kReply;

  EXPECT_EQ("ZZ" + kReply, exchange());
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
