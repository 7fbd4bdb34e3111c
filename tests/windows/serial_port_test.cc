// The Windows serial port of the link layer on a real COM port under wine: COM1 is a
// pseudo-terminal whose far end (pty_peer serial) answers each lowercase letter with its
// uppercase one. Run as: pty_peer serial -- wine-masked --com1 {pty} serial_port_test.exe
#include "link/windows_serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/operation_error.h"
#include "platform/program_end.h"
#include "platform/windows_os_wait.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WindowsSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { port = opener.open("COM1"); }
  ~WindowsSerialPortTest() override { withdrawEndRequestForTest(); }

  /// Waits until `count` bytes wait (the look-ahead included), at most 2 s.
  bool awaitBytes(std::size_t count) {
    const auto deadline = Clock::now() + 2s;
    while (port->bytesWaiting() < count) {
      if (Clock::now() >= deadline) return false;
      if (port->bytesWaiting() == 0) port->waitForInput(deadline);
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  WindowsSerialPortOpener opener;
  std::unique_ptr<SerialDevice> port;
};

TEST_F(WindowsSerialPortTest, AWaitWithNothingArrivingEndsAtItsDeadlineAndNotBefore) {
  const auto start = Clock::now();
  EXPECT_FALSE(port->waitForInput(start + 350ms));  // longer than one slice of the wait
  // Not before the deadline; a wait that ignored it would run into the test's time limit.
  EXPECT_GE(Clock::now() - start, 350ms);
  EXPECT_EQ(0u, port->bytesWaiting());
}

TEST_F(WindowsSerialPortTest, AnArrivingByteEndsTheWaitAtOnceAndIsKeptForTheRead) {
  port->write("q");
  ASSERT_TRUE(port->drainOutput(Clock::now() + 2s));
  // The deadline lies past the test's time limit: a wait that ran to it fails the test.
  ASSERT_TRUE(port->waitForInput(Clock::now() + 10min));
  EXPECT_EQ(1u, port->bytesWaiting());
  // The byte taken ahead is input: a second wait ends at once, not at its deadline, and
  // reads no byte over it.
  EXPECT_TRUE(port->waitForInput(Clock::now() + 200ms));
  EXPECT_EQ("Q", port->readWaiting(10));
  EXPECT_EQ(0u, port->bytesWaiting());
  EXPECT_EQ("", port->readWaiting(10));
}

TEST_F(WindowsSerialPortTest, TheLookAheadCountsAndComesFirstInOrder) {
  port->write("abc");
  ASSERT_TRUE(port->drainOutput(Clock::now() + 2s));
  ASSERT_TRUE(port->waitForInput(Clock::now() + 2s));  // takes "A" ahead
  ASSERT_TRUE(awaitBytes(3));
  EXPECT_EQ("AB", port->readWaiting(2));
  EXPECT_EQ(1u, port->bytesWaiting());
  EXPECT_EQ("C", port->readWaiting(5));
}

TEST_F(WindowsSerialPortTest, DiscardingDropsTheLookAheadAndTheQueue) {
  port->write("xyz");
  ASSERT_TRUE(port->drainOutput(Clock::now() + 2s));
  ASSERT_TRUE(port->waitForInput(Clock::now() + 2s));  // takes "X" ahead
  ASSERT_TRUE(awaitBytes(3));
  port->discardInput();
  EXPECT_EQ(0u, port->bytesWaiting());
  EXPECT_FALSE(port->waitForInput(Clock::now() + 150ms));
  const ReceiveErrors errors = port->takeReceiveErrors();
  EXPECT_FALSE(errors.lineError || errors.overflow);
}

// What arrived before any wait is read at once: a read asks for more than is there and
// still returns with what is. A read that waited for all it asked for would hang here.
TEST_F(WindowsSerialPortTest, AReadBeforeAnyWaitReturnsWithWhatHasArrived) {
  port->write("ab");
  ASSERT_TRUE(port->drainOutput(Clock::now() + 2s));
  while (port->bytesWaiting() < 2) std::this_thread::sleep_for(10ms);  // no wait of the port's
  EXPECT_EQ("AB", port->readWaiting(10));
}

TEST_F(WindowsSerialPortTest, ModemLinesThePortLacksAreNoFailure) {
  port->setDtr(true);
  port->setRts(true);
  port->setRts(false);
  port->write("ok");
  ASSERT_TRUE(port->drainOutput(Clock::now() + 2s));
  ASSERT_TRUE(awaitBytes(2));
  EXPECT_EQ("OK", port->readWaiting(2));
}

// Ctrl-C comes from the console's handler thread while the program waits without a
// deadline (a monitor reply): the wait ends within one slice of it.
TEST_F(WindowsSerialPortTest, AnEndOfTheRunEndsAWaitWithoutDeadlineWithinASlice) {
  std::thread handler([] {
    std::this_thread::sleep_for(200ms);
    requestEnd(130);
  });
  int status = 0;
  try {
    port->waitForInput(std::nullopt);
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
  }
  handler.join();
  // The wait has no deadline: one that missed the request would run into the test's
  // time limit. That it ends within one slice is the wait's own slicing.
  EXPECT_EQ(130, status);
}

DCB stateOfCom1() {
  DCB state{};
  state.DCBlength = sizeof state;
  const HANDLE raw = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "COM1: " << GetLastError();
    return state;
  }
  EXPECT_TRUE(GetCommState(raw, &state)) << GetLastError();
  CloseHandle(raw);
  return state;
}

// The port goes back to the settings it had before the loader (another program's), not
// to the link's 9600 8N1.
TEST(WindowsSerialPortCloseTest, ThePortGetsItsEarlierSettingsBack) {
  DCB earlier{};
  earlier.DCBlength = sizeof earlier;
  {
    const HANDLE raw = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, raw) << GetLastError();
    ASSERT_TRUE(GetCommState(raw, &earlier));
    earlier.BaudRate = CBR_19200;  // what a pty under wine keeps of a setting
    ASSERT_TRUE(SetCommState(raw, &earlier)) << GetLastError();
    CloseHandle(raw);
  }
  ASSERT_EQ(static_cast<DWORD>(CBR_19200), stateOfCom1().BaudRate);
  WindowsSerialPortOpener opener;
  opener.open("COM1").reset();
  EXPECT_EQ(static_cast<DWORD>(CBR_19200), stateOfCom1().BaudRate);
}

TEST(WindowsSerialPortOpenTest, APortThatIsNotThereOrNoSerialPortIs68) {
  WindowsSerialPortOpener opener;
  // COM17 is no port of wine's; COM2 is registered but leads nowhere (no serial state).
  for (const char* name : {"COM17", "COM2", "\\\\.\\COM42"}) {
    SCOPED_TRACE(name);
    try {
      opener.open(name);
      ADD_FAILURE() << "opened";
    } catch (const OperationError& error) {
      EXPECT_EQ(68, error.number()) << error.what();
    }
  }
}

}  // namespace
}  // namespace k731
