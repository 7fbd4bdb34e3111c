#include "link/controller_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "link/fake_serial_device.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kPort = "/dev/fake-port";


// An open link on a fake device, with the events of the open cleared.
class OpenLinkTest : public ::testing::Test {
 protected:
  OpenLinkTest() : device_(opener_.add(kPort)), link_(opener_, clock_) {
    link_.openLink(LinkSettings{kPort});
    device_.events.clear();
  }

  FakeClock clock_;
  FakeSerialPortOpener opener_{clock_};
  FakeSerialDevice& device_;
  ControllerLink link_;
};

TEST(ControllerLinkOpenTest, OpenDiscardsOldInputThenDtrOnRtsOff) {
  FakeClock clock;
  FakeSerialPortOpener opener(clock);
  FakeSerialDevice& device = opener.add(kPort);
  device.arrive("stale");
  ControllerLink link(opener, clock);

  link.openLink(LinkSettings{kPort});

  EXPECT_TRUE(link.isOpen());
  EXPECT_THAT(device.events, ElementsAre("discard", "dtr on", "rts off"));
  EXPECT_EQ(0u, link.charsWaiting());
  EXPECT_TRUE(device.dtr);
  EXPECT_FALSE(device.rts);
}

TEST(ControllerLinkOpenTest, MissingPortGives68AndStaysClosed) {
  FakeClock clock;
  FakeSerialPortOpener opener(clock);
  ControllerLink link(opener, clock);

  EXPECT_EQ(error_number::kDeviceUnavailable, errorNumberOf([&] { link.openLink(LinkSettings{"/dev/none"}); }));
  EXPECT_FALSE(link.isOpen());
  EXPECT_EQ(error_number::kBadFileName, errorNumberOf([&] { link.receiveChar(); }));
}

TEST_F(OpenLinkTest, SecondOpenGives55AndLeavesTheOpenLinkAlone) {
  device_.arrive("A");

  EXPECT_EQ(error_number::kFileAlreadyOpen, errorNumberOf([&] { link_.openLink(LinkSettings{kPort}); }));

  EXPECT_EQ(1, opener_.opens);
  EXPECT_TRUE(device_.events.empty());
  EXPECT_EQ("A", link_.readChars(1));
}

TEST_F(OpenLinkTest, CloseDrainsThenDropsDtrAndRtsAndReleasesOnce) {
  link_.setRts(true);
  device_.events.clear();

  link_.closeLink();
  link_.closeLink();

  EXPECT_FALSE(link_.isOpen());
  EXPECT_THAT(device_.events, ElementsAre("drain", "dtr off", "rts off", "closed"));
}

TEST_F(OpenLinkTest, CloseOfALineThatNeverDrainsStillDropsTheLinesWithinItsBound) {
  device_.drainFails = true;

  link_.closeLink();

  EXPECT_THAT(device_.events, ElementsAre("drain", "dtr off", "rts off", "closed"));
  EXPECT_EQ(ControllerLink::kDrainBound, clock_.elapsed());
}

TEST_F(OpenLinkTest, TheLinkClosesWhenItGoesAway) {
  {
    ControllerLink other(opener_, clock_);
    FakeSerialDevice& second = opener_.add("/dev/second");
    other.openLink(LinkSettings{"/dev/second"});
    second.events.clear();
  }
  EXPECT_THAT(opener_.add("/dev/second").events, ElementsAre("drain", "dtr off", "rts off", "closed"));
}

TEST_F(OpenLinkTest, SendTextAndSendLinePutExactlyTheirBytesOnTheLine) {
  link_.sendText(std::string("\x02\x80\x03", 3));
  link_.sendLine("ABC");
  link_.sendText(std::string("\x00\xFF\x11\x13\n", 5));

  EXPECT_EQ(std::string("\x02\x80\x03" "ABC\r" "\x00\xFF\x11\x13\n", 12), device_.sent);
  EXPECT_THAT(device_.events, ElementsAre("sent 02 80 03", "sent 41 42 43 0D", "sent 00 FF 11 13 0A"));
}

TEST_F(OpenLinkTest, SetRtsLeavesDtrAsItIs) {
  link_.setRts(true);
  link_.setRts(false);

  EXPECT_THAT(device_.events, ElementsAre("rts on", "rts off"));
  EXPECT_TRUE(device_.dtr);
}

TEST_F(OpenLinkTest, WaitTransmitterEmptyDrainsAtOnceOrGives24PastItsBound) {
  link_.waitTransmitterEmpty();
  EXPECT_THAT(device_.events, ElementsAre("drain"));
  EXPECT_EQ(Clock::Duration::zero(), clock_.elapsed());

  device_.drainFails = true;
  EXPECT_EQ(error_number::kDeviceTimeout, errorNumberOf([&] { link_.waitTransmitterEmpty(); }));
  EXPECT_EQ(ControllerLink::kDrainBound, clock_.elapsed());
}

TEST_F(OpenLinkTest, ReadCharsWaitsForEachCharacterInArrivalOrder) {
  device_.arrive("A");
  device_.arrive("B", 4s);
  device_.arrive("C", 8s);  // 4 s after B: each character has its own bound

  EXPECT_EQ("", link_.readChars(0));
  EXPECT_EQ(Clock::Duration::zero(), clock_.elapsed());
  EXPECT_EQ("ABC", link_.readChars(3));
  EXPECT_EQ(Clock::Duration(8s), clock_.elapsed());
}

TEST_F(OpenLinkTest, ReadCharsGives24WhenACharacterTakesLongerThanItsBound) {
  device_.arrive("A", 1s);

  EXPECT_EQ(error_number::kDeviceTimeout, errorNumberOf([&] { link_.readChars(2); }));
  EXPECT_EQ(1s + ControllerLink::kReplyCharBound, clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveErrorsStopTheReadBeforeTheNextCharacter) {
  struct Case {
    const char* name;
    bool overflow;
    int number;
  } cases[] = {
      {"overrun, framing or break", false, error_number::kDeviceIoError},
      {"receive queue overflow", true, error_number::kBufferOverflow},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    device_.arrive("A");
    device_.arrive("BC", 1s);
    // The error comes with B.
    if (row.overflow) {
      device_.injectOverflow(1s);
    } else {
      device_.injectLineError(1s);
    }

    EXPECT_EQ(row.number, errorNumberOf([&] { link_.readChars(3); }));

    // A was taken before the error; B and C stay queued for the next read.
    EXPECT_EQ(2u, link_.charsWaiting());
    EXPECT_EQ("BC", link_.readChars(2));
  }
}

// The operator reads these below the error box: each names the port it happened on.
TEST_F(OpenLinkTest, TheLinksOwnFailuresNameThePort) {
  struct Case {
    const char* name;
    std::function<void()> failing;
    std::string diagnostic;
  } cases[] = {
      {"no reply", [&] { link_.readChars(1); },
       "/dev/fake-port: no character from the controller in 5 s"},
      {"output stuck",
       [&] {
         device_.drainFails = true;
         link_.waitTransmitterEmpty();
       },
       "/dev/fake-port: the output did not go out in 2 s"},
      {"overflow",
       [&] {
         device_.arrive("A");
         device_.injectOverflow();
         link_.readChars(1);
       },
       "/dev/fake-port: a received character was lost"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    try {
      row.failing();
      ADD_FAILURE() << "no failure";
    } catch (const OperationError& error) {
      EXPECT_EQ(row.diagnostic, error.diagnostic());
    }
  }
}

TEST_F(OpenLinkTest, ALineErrorTogetherWithAnOverflowGives69) {
  device_.arrive("A");
  device_.injectLineError();
  device_.injectOverflow();

  EXPECT_EQ(error_number::kBufferOverflow, errorNumberOf([&] { link_.readChars(1); }));
  EXPECT_EQ("A", link_.readChars(1));
}

TEST_F(OpenLinkTest, ADeviceThatGoesAwayGives25NotThePassedOver57) {
  device_.arrive("A");
  device_.hangUp();

  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { link_.readChars(1); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { link_.receiveChar(); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { link_.flushInput(); }));
}

TEST_F(OpenLinkTest, FlushInputTakesWhatWaitsNowAndLeavesLaterCharacters) {
  device_.arrive("old");
  device_.arrive("new", 10ms);

  link_.flushInput();

  EXPECT_EQ(Clock::Duration::zero(), clock_.elapsed());
  clock_.advance(10ms);
  EXPECT_EQ("new", link_.readChars(3));
}

TEST_F(OpenLinkTest, FlushInputWithNothingWaitingReturnsAtOnce) {
  link_.flushInput();

  EXPECT_EQ(Clock::Duration::zero(), clock_.elapsed());
  EXPECT_EQ(0u, link_.charsWaiting());
}

TEST_F(OpenLinkTest, FlushInputStopsEarlyAtALineErrorAndLeavesTheRestQueued) {
  device_.arrive("XYZ");
  device_.injectLineError();

  link_.flushInput();

  EXPECT_EQ("XYZ", link_.readChars(3));
}

TEST_F(OpenLinkTest, FlushInputPassesAnOverflowOn) {
  device_.arrive("XYZ");
  device_.injectOverflow();

  EXPECT_EQ(error_number::kBufferOverflow, errorNumberOf([&] { link_.flushInput(); }));
}

TEST(ControllerLinkQuietTest, TheLineStaysQuietOnlyWhenNoCharacterComesWithinTheTime) {
  struct Case {
    const char* name;
    Clock::Duration arrival;  // of one character
    Clock::Duration wakesLate;
    bool quiet;
    Clock::Duration waited;
  };
  const Case cases[] = {
      {"one waiting", 0ms, 0ms, false, 0ms},
      {"one coming within", 19ms, 0ms, false, 19ms},
      {"one coming as the time ends", 20ms, 0ms, false, 20ms},
      {"one coming after", 21ms, 0ms, true, 20ms},
      {"one there when a late wait returns", 22ms, 5ms, false, 25ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeSerialPortOpener opener(clock);
    FakeSerialDevice& device = opener.add(kPort);
    ControllerLink link(opener, clock);
    link.openLink(LinkSettings{kPort});
    device.wakesLate = c.wakesLate;
    device.arrive("K", c.arrival);
    EXPECT_EQ(c.quiet, link.staysQuiet(20ms));
    EXPECT_EQ(c.waited, clock.elapsed());
    clock.advance(c.arrival);
    EXPECT_EQ(1u, link.charsWaiting()) << "nothing is taken";
  }
}

TEST_F(OpenLinkTest, ReceiveCharGivesNulWhenTheWindowClosesAtExactlyOneSecond) {
  EXPECT_EQ(std::string(1, '\0'), link_.receiveChar());
  EXPECT_EQ(Clock::Duration(1s), clock_.elapsed());

  // Every call opens a fresh window.
  EXPECT_EQ(std::string(1, '\0'), link_.receiveChar());
  EXPECT_EQ(Clock::Duration(2s), clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveCharReturnsACharacterAsSoonAsItArrives) {
  device_.arrive("K", 900ms);

  EXPECT_EQ("K", link_.receiveChar());
  EXPECT_EQ(Clock::Duration(900ms), clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveCharTakesACharacterThatArrivesAsTheWindowCloses) {
  device_.arrive("K", 1s);

  EXPECT_EQ("K", link_.receiveChar());
  EXPECT_EQ(Clock::Duration(1s), clock_.elapsed());
}

TEST_F(OpenLinkTest, ACharacterJustAfterTheWindowComesWithTheNextCall) {
  device_.arrive("K", 1s + 1ms);

  EXPECT_EQ(std::string(1, '\0'), link_.receiveChar());
  EXPECT_EQ("K", link_.receiveChar());
  EXPECT_EQ(1s + 1ms, clock_.elapsed());
}

// The window's wait can return a little after its end on a busy workstation; a
// character that came in that moment is there to be taken, and is no timeout.
TEST_F(OpenLinkTest, ACharacterThereWhenTheLateWaitReturnsIsTakenNotATimeout) {
  device_.wakesLate = 5ms;
  device_.arrive("K", 1s + 2ms);

  EXPECT_EQ("K", link_.receiveChar());
  EXPECT_EQ(1s + 5ms, clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveCharReturnsAReceivedNulAtOnce) {
  device_.arrive(std::string(1, '\0'), 100ms);

  EXPECT_EQ(std::string(1, '\0'), link_.receiveChar());
  EXPECT_EQ(Clock::Duration(100ms), clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveCharPassesOverALineErrorWithTheEmptyText) {
  device_.arrive("K", 200ms);
  device_.injectLineError(200ms);

  EXPECT_EQ("", link_.receiveChar());
  EXPECT_EQ("K", link_.receiveChar());
  EXPECT_EQ(Clock::Duration(200ms), clock_.elapsed());
}

TEST_F(OpenLinkTest, ReceiveCharPassesAnOverflowOnAndKeepsTheCharacter) {
  device_.arrive("K");
  device_.injectOverflow();

  EXPECT_EQ(error_number::kBufferOverflow, errorNumberOf([&] { link_.receiveChar(); }));
  EXPECT_EQ("K", link_.receiveChar());
}

}  // namespace
}  // namespace k731
