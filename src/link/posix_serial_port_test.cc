#include "link/posix_serial_port.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/posix_preload.h"
#include "platform/clock.h"
#include "platform/operation_error.h"
#include "platform/os_wait.h"
#include "platform/posix_io.h"
#include "testing/posix_pty.h"
#include "platform/test_outcomes.h"
#include "link/controller_link.h"

extern char** environ;

namespace k731 {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;


// The port under test is the slave side of a pseudo-terminal; the test plays the
// controller on the master side.
class PseudoTerminalTest : public ::testing::Test {
 protected:
  PseudoTerminalTest() { pty_.makeLineRaw(); }

  void closeMaster() {
    pty_.closeMaster();
    master_ = -1;
  }

  void writeMaster(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(master_, bytes.data(), bytes.size()));
  }

  // What the port sent, waiting at most `within` for `count` bytes.
  std::string readMaster(std::size_t count, SteadyTime::duration within = 2s) {
    std::string bytes;
    auto deadline = SteadyTime::now() + within;
    while (bytes.size() < count && SteadyTime::now() < deadline) {
      pollfd watch{master_, POLLIN, 0};
      if (poll(&watch, 1, 50) <= 0) continue;
      char buffer[512];
      ssize_t got = ::read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  // What the port received, waiting at most `within` for `count` bytes.
  static std::string readPort(SerialDevice& port, std::size_t count, SteadyTime::duration within = 2s) {
    std::string bytes;
    auto deadline = SteadyTime::now() + within;
    while (bytes.size() < count && port.waitForInput(deadline)) bytes += port.readWaiting(count - bytes.size());
    return bytes;
  }

  // The slave's settings as the driver holds them (termios requests on the master
  // reach the slave).
  termios slaveSettings() {
    termios settings{};
    EXPECT_EQ(0, tcgetattr(master_, &settings));
    return settings;
  }

  static std::string everyByteValue() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
  }

  TestPseudoTerminal pty_;
  int master_ = pty_.master();
  const std::string slavePath_ = pty_.slavePath();
  PosixSerialPortOpener opener_;
};

TEST_F(PseudoTerminalTest, OpenSetsRaw9600Baud8N1WithoutFlowControl) {
  auto port = opener_.open(slavePath_);
  termios settings = slaveSettings();

  EXPECT_EQ(B9600, cfgetospeed(&settings));
  EXPECT_EQ(B9600, cfgetispeed(&settings));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
  EXPECT_EQ(0u, settings.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), settings.c_cflag & (CLOCAL | CREAD));
  EXPECT_EQ(0u, settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK));
  EXPECT_EQ(0u, settings.c_oflag & OPOST);
  EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_EQ(0, settings.c_cc[VMIN]);
  EXPECT_EQ(0, settings.c_cc[VTIME]);
}

TEST_F(PseudoTerminalTest, ClosingGivesTheDeviceItsSettingsBack) {
  termios before = slaveSettings();
  opener_.open(slavePath_).reset();
  termios after = slaveSettings();

  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
}

TEST_F(PseudoTerminalTest, EveryByteValuePassesUnchangedBothWays) {
  auto port = opener_.open(slavePath_);
  const std::string bytes = everyByteValue() + "\r\n\r";

  writeMaster(bytes);
  EXPECT_EQ(bytes, readPort(*port, bytes.size()));

  port->write(bytes);
  EXPECT_EQ(bytes, readMaster(bytes.size()));
  EXPECT_EQ("", readMaster(1, 100ms)) << "nothing beyond the bytes written";
}

TEST_F(PseudoTerminalTest, BytesWaitingCountsAndDiscardInputDrops) {
  auto port = opener_.open(slavePath_);
  EXPECT_EQ(0u, port->bytesWaiting());
  EXPECT_EQ("", port->readWaiting(10));

  writeMaster("hello");
  ASSERT_TRUE(port->waitForInput(SteadyTime::now() + 2s));
  EXPECT_EQ(5u, port->bytesWaiting());
  EXPECT_EQ("he", port->readWaiting(2));
  EXPECT_EQ(3u, port->bytesWaiting());

  port->discardInput();
  EXPECT_EQ(0u, port->bytesWaiting());
}

TEST_F(PseudoTerminalTest, WaitForInputEndsAtItsDeadline) {
  auto port = opener_.open(slavePath_);
  auto start = SteadyTime::now();

  EXPECT_FALSE(port->waitForInput(start + 200ms));

  // Not before the deadline; a wait that ignored it would run into the test's time limit.
  EXPECT_GE(SteadyTime::now() - start, 200ms);
}

TEST_F(PseudoTerminalTest, ModemLinesAndErrorCountersAreAbsentWithoutFault) {
  auto port = opener_.open(slavePath_);

  port->setRts(true);
  port->setDtr(false);
  ReceiveErrors errors = port->takeReceiveErrors();

  EXPECT_FALSE(errors.lineError);
  EXPECT_FALSE(errors.overflow);
}

TEST_F(PseudoTerminalTest, APseudoTerminalOffersNoLowLatencyAndOpensAllTheSame) {
  auto port = opener_.open(slavePath_);

  EXPECT_EQ("low latency not offered by the driver (Inappropriate ioctl for device)",
            port->lowLatencyNote());
}

TEST_F(PseudoTerminalTest, ASecondOpenOfTheSamePortGives55) {
  auto port = opener_.open(slavePath_);

  EXPECT_EQ(error_number::kFileAlreadyOpen, errorNumberOf([&] { opener_.open(slavePath_); }));

  port.reset();
  EXPECT_NE(nullptr, opener_.open(slavePath_)) << "free again once closed";
}

// Root opens a port held with TIOCEXCL all the same, so the hold is read back with
// TIOCGEXCL; anyone else finds the port busy.
TEST_F(PseudoTerminalTest, ThePortIsHeldExclusivelyWhileOpenAndLetGoAtTheClose) {
  const int own = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  auto port = opener_.open(slavePath_);
  int exclusive = -1;
  ASSERT_EQ(0, ioctl(own, TIOCGEXCL, &exclusive));
  EXPECT_EQ(1, exclusive);
  if (geteuid() != 0) {
    EXPECT_EQ(-1, ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_EQ(EBUSY, errno);
  }

  port.reset();
  ASSERT_EQ(0, ioctl(own, TIOCGEXCL, &exclusive));
  EXPECT_EQ(0, exclusive);
  ::close(own);
}

TEST_F(PseudoTerminalTest, APortThatIsNotThereGives68) {
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing path", std::string(slavePath_) + "-missing"},
      {"not a serial device", "/dev/null"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_number::kDeviceUnavailable, errorNumberOf([&] { opener_.open(row.path); }));
  }
}

TEST_F(PseudoTerminalTest, APortWhoseOtherSideClosedGives25) {
  auto port = opener_.open(slavePath_);
  closeMaster();

  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { port->waitForInput(SteadyTime::now() + 1s); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { port->readWaiting(1); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { port->bytesWaiting(); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { port->write("A"); }));
  port->setRts(false);  // quietly: closing must still work
}

TEST_F(PseudoTerminalTest, DrainOutputReturnsOnceTheOtherSideHasRead) {
  auto port = opener_.open(slavePath_);
  port->write(std::string(100, 'x'));
  EXPECT_EQ(std::string(100, 'x'), readMaster(100));

  // The bytes have left: the drain returns at once. Its deadline lies past the test's
  // time limit, so a drain that waited for it fails the test.
  EXPECT_TRUE(port->drainOutput(SteadyTime::now() + 10min));
}

TEST_F(PseudoTerminalTest, NeitherWriteNorDrainHangsWhenNothingReadsTheLine) {
  auto port = opener_.open(slavePath_);
  auto start = SteadyTime::now();

  // Far more than a pseudo-terminal holds: the write gives up once no room comes.
  EXPECT_EQ(error_number::kDeviceTimeout, errorNumberOf([&] { port->write(std::string(1 << 20, 'x')); }));
  // Not before the bound; a write or drain that never gave up would run into the
  // test's time limit.
  EXPECT_GE(SteadyTime::now() - start, PosixSerialPort::kWriteRoomBound);
  port->drainOutput(SteadyTime::now() + 300ms);
}

// The link's timed read on the real steady clock.
class LinkOnPseudoTerminalTest : public PseudoTerminalTest {
 protected:
  void SetUp() override {
    PseudoTerminalTest::SetUp();
    link_.openLink(LinkSettings{slavePath_});
  }

  SteadyClock clock_;
  ControllerLink link_{opener_, clock_};
};

TEST_F(LinkOnPseudoTerminalTest, ReceiveCharGivesNulAfterOneSecondAndNotBefore) {
  auto start = SteadyTime::now();

  EXPECT_EQ(std::string(1, '\0'), link_.receiveChar());

  // The window is exact on the fake clock (ControllerLinkTest); here the real clock
  // must end it, not before its second.
  EXPECT_GE(SteadyTime::now() - start, 1s);
}

// A character halfway through the window, on the real line; that it is taken as it
// comes, not at the end of the window, is exact on the fake clock (ControllerLinkTest).
TEST_F(LinkOnPseudoTerminalTest, ReceiveCharReturnsACharacterThatComesWithinTheWindowAtOnce) {
  std::thread controller([this] {
    std::this_thread::sleep_for(500ms);
    writeMaster("K");
  });

  std::string received = link_.receiveChar();

  controller.join();
  EXPECT_EQ("K", received);
}

TEST_F(LinkOnPseudoTerminalTest, AReopenedLinkStartsWithNothingWaiting) {
  writeMaster("stale");
  ASSERT_TRUE(link_.readChars(1) == "s");
  ASSERT_EQ(4u, link_.charsWaiting());

  link_.closeLink();
  link_.openLink(LinkSettings{slavePath_});

  EXPECT_EQ(0u, link_.charsWaiting());
  link_.sendLine("ABC");
  link_.waitTransmitterEmpty();
  EXPECT_EQ("ABC\r", readMaster(4));
}

TEST_F(LinkOnPseudoTerminalTest, ALinkWhoseDeviceWentAwayGives25AndStillCloses) {
  closeMaster();

  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { link_.receiveChar(); }));
  EXPECT_EQ(error_number::kDeviceFault, errorNumberOf([&] { link_.flushInput(); }));
  link_.closeLink();
  EXPECT_FALSE(link_.isOpen());
}

// ---------------------------------------------------------------------------------------
// The modem lines and error counters, which a pseudo-terminal lacks, through the
// stand-in of tests/modem_stub. It is preloaded into a second run of this program: a
// test that needs it runs itself again, alone, with the stand-in in front of the C
// library, and passes when that run passes.

using Texts = std::vector<std::string>;

bool modemStubPreloaded() { return standInPreloaded("k731_modem_stub_preloaded"); }

::testing::AssertionResult passesWithTheModemStubPreloaded() {
  return passesWithStandInPreloaded(K731_MODEM_STUB_PATH, "K731_MODEM_STUB_RERUN");
}

class ModemStubTest : public PseudoTerminalTest {
 protected:
  void SetUp() override {
    if (!modemStubPreloaded()) return;
    PseudoTerminalTest::SetUp();
    char path[] = "/tmp/k731-modem-stub-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    logPath_ = path;
    setenv("K731_MODEM_STUB_DEVICE", slavePath_.c_str(), 1);
    setenv("K731_MODEM_STUB_LOG", logPath_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("K731_MODEM_STUB_DEVICE");
    unsetenv("K731_MODEM_STUB_LOG");
    unsetenv("K731_MODEM_STUB_RAISE");
    unsetenv("K731_MODEM_STUB_SERIAL");
    if (!logPath_.empty()) ::unlink(logPath_.c_str());
    PseudoTerminalTest::TearDown();
  }
  // The stand-in's log so far, one event a line; emptied.
  Texts takeLog() {
    Texts events;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) events.push_back(line);
    std::ofstream(logPath_, std::ios::trunc);
    return events;
  }

  std::string logPath_;
  SteadyClock clock_;
};

TEST_F(ModemStubTest, DtrIsOnWhileTheLinkIsOpenAndRtsChangesOnlyWhenAsked) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  ControllerLink link(opener_, clock_);
  link.openLink(LinkSettings{slavePath_});
  EXPECT_EQ(Texts({"open", "low latency on", "flush input", "dtr on", "rts off"}), takeLog())
      << "a port raises both lines when opened: RTS must go down";

  link.setRts(true);
  link.setRts(false);
  link.sendText("AB");
  EXPECT_EQ(Texts({"rts on", "rts off", "write 41 42"}), takeLog()) << "DTR stays as it is";

  link.closeLink();
  EXPECT_EQ(Texts({"drain", "dtr off", "rts off", "low latency off", "close"}), takeLog());
}

// The driver is asked at the open to pass each received byte on at once, and gets its
// own flags back at the close; however it answers, the port opens and works, and says
// what it got for the trace.
TEST_F(ModemStubTest, TheDriverIsAskedForLowLatencyAtTheOpenAndGetsItsFlagsBackAtTheClose) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  struct Case {
    const char* driver;  // K731_MODEM_STUB_SERIAL
    std::string note;
    Texts atOpen;
    Texts atClose;
  };
  const Case cases[] = {
      // A USB adapter's driver: set at the open, given back at the close, nothing else touched.
      {"grant", "low latency granted", {"open", "low latency on"}, {"low latency off", "close"}},
      // Already on: left on, nothing to give back.
      {"on", "low latency granted (it was on already)", {"open"}, {"close"}},
      // Refused: asked once, nothing to give back.
      {"refuse", "low latency refused by the driver (Operation not permitted)",
       {"open", "serial settings refused"}, {"close"}},
      // Taken and not kept: what the driver says after counts; its flags go back all the same.
      {"ignore", "low latency not kept by the driver", {"open", "serial settings ignored"},
       {"serial settings ignored", "close"}},
      // Drivers without the requests.
      {"enotty", "low latency not offered by the driver (Inappropriate ioctl for device)",
       {"open"}, {"close"}},
      {"einval", "low latency not offered by the driver (Invalid argument)", {"open"}, {"close"}},
      // A driver that reports its settings and takes none: not offered either, not refused.
      {"einval on set", "low latency not offered by the driver (Invalid argument)", {"open"},
       {"close"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.driver);
    setenv("K731_MODEM_STUB_SERIAL", row.driver, 1);
    auto port = opener_.open(slavePath_);
    EXPECT_EQ(row.atOpen, takeLog());
    EXPECT_EQ(row.note, port->lowLatencyNote());
    port->write("ok");
    EXPECT_EQ("ok", readMaster(2));
    takeLog();
    port.reset();
    EXPECT_EQ(row.atClose, takeLog());
  }
  unsetenv("K731_MODEM_STUB_SERIAL");
}

// The driver's error counters: a framing error, an overrun or a break is a line error
// (57), a character lost for want of room an overflow (69); the character that came
// with it stays queued for the next read.
TEST_F(ModemStubTest, TheDriversErrorCountersGive57Or69) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  struct Case {
    const char* counter;
    int number;
  };
  const Case cases[] = {
      {"frame", error_number::kDeviceIoError},
      {"overrun", error_number::kDeviceIoError},
      {"brk", error_number::kDeviceIoError},
      {"buf_overrun", error_number::kBufferOverflow},
      {"parity", 0},  // no parity bit: the counter means nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    ControllerLink link(opener_, clock_);
    link.openLink(LinkSettings{slavePath_});
    setenv("K731_MODEM_STUB_RAISE", (std::string(c.counter) + ":X").c_str(), 1);
    link.sendText("X");  // the counter goes up as the reply comes in
    writeMaster("AB");
    EXPECT_EQ(c.number, errorNumberOf([&] { EXPECT_EQ("A", link.readChars(1)); }));
    if (c.number != 0) {
      EXPECT_EQ("A", link.readChars(1)) << "the report is cleared, the character kept";
    }
    EXPECT_EQ("B", link.readChars(1));
    link.closeLink();
    EXPECT_EQ("X", readMaster(1));
  }
}

// HUPCL: when the port's last descriptor closes, the driver drops DTR itself, so a
// loader that is killed (no destructor runs) still tells the controller the line is
// gone. The line starts without it, as another program may have left it.
TEST_F(PseudoTerminalTest, OpenSetsHangUpOnCloseSoDtrDropsEvenForAKilledLoader) {
  termios without = slaveSettings();
  without.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  ASSERT_EQ(0, tcsetattr(master_, TCSANOW, &without));

  auto port = opener_.open(slavePath_);

  EXPECT_EQ(static_cast<tcflag_t>(HUPCL), slaveSettings().c_cflag & HUPCL);
}

// tcsetattr succeeds when any part of the settings took; a port that keeps another
// speed would talk to the controller at the wrong baud rate, every reply garbled. The
// open is refused (68) and the port keeps the settings it had.
TEST_F(ModemStubTest, APortThatKeepsAnotherSpeedIsRefusedWith68AndLeftAsItWas) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  const termios before = slaveSettings();
  setenv("K731_MODEM_STUB_SPEED", "kept", 1);

  EXPECT_EQ(error_number::kDeviceUnavailable, errorNumberOf([&] { opener_.open(slavePath_); }));

  unsetenv("K731_MODEM_STUB_SPEED");
  const termios after = slaveSettings();
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_NE(B9600, cfgetospeed(&after)) << "the stand-in kept the speed";
}

// A line that hangs up (the adapter pulled) just after the controller's last reply:
// the characters that came before the hang-up are read first, and only then is the
// device gone (25).
TEST_F(ModemStubTest, AHangUpLetsTheCharactersThatCameBeforeItBeRead) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  auto port = opener_.open(slavePath_);
  writeMaster("AB");
  // A pseudo-terminal passes them on at once; the bound is for a hang only.
  const auto arrived = SteadyTime::now() + 10s;
  while (port->bytesWaiting() < 2 && port->waitForInput(arrived)) waitForEvents({}, SteadyTime::now() + 1ms);
  ASSERT_EQ(2u, port->bytesWaiting());
  setenv("K731_MODEM_STUB_HANGUP", "1", 1);

  EXPECT_TRUE(port->waitForInput(SteadyTime::now() + 10s));
  EXPECT_EQ("AB", port->readWaiting(10));
  EXPECT_EQ(error_number::kDeviceFault,
            errorNumberOf([&] { port->waitForInput(SteadyTime::now() + 10s); }));
  unsetenv("K731_MODEM_STUB_HANGUP");
}

// Output held on the line (flow control from the other side, a stuck UART) never
// leaves; the drain gives up at its deadline rather than wait for ever. Were it to
// wait on, this test would hang until CTest's timeout.
TEST_F(ModemStubTest, ADrainWhoseQueueNeverEmptiesGivesUpAtItsDeadline) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  auto port = opener_.open(slavePath_);
  setenv("K731_MODEM_STUB_OUTQ", "100", 1);
  const auto start = SteadyTime::now();

  EXPECT_FALSE(port->drainOutput(start + 300ms));

  EXPECT_GE(SteadyTime::now() - start, 300ms);
  unsetenv("K731_MODEM_STUB_OUTQ");
}

// The errors counted while characters came belong to those characters: once they are
// discarded, their errors are no error of what comes next. A later error still counts.
TEST_F(ModemStubTest, DiscardInputForgetsTheErrorsOfWhatItDiscarded) {
  if (!modemStubPreloaded()) {
    EXPECT_TRUE(passesWithTheModemStubPreloaded());
    return;
  }
  const struct {
    const char* counter;
    bool lineError;
    bool overflow;
  } cases[] = {{"frame", true, false}, {"buf_overrun", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    auto port = opener_.open(slavePath_);
    setenv("K731_MODEM_STUB_RAISE", (std::string(c.counter) + ":X").c_str(), 1);
    port->write("X");  // the counter goes up as a garbled reply comes in

    port->discardInput();
    const ReceiveErrors discarded = port->takeReceiveErrors();
    EXPECT_FALSE(discarded.lineError);
    EXPECT_FALSE(discarded.overflow);

    port->write("X");
    const ReceiveErrors later = port->takeReceiveErrors();
    EXPECT_EQ(c.lineError, later.lineError);
    EXPECT_EQ(c.overflow, later.overflow);
    unsetenv("K731_MODEM_STUB_RAISE");
  }
}

}  // namespace
}  // namespace k731
