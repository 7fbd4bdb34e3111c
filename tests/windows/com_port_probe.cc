// What the serial calls the Windows link layer needs do under masked wine when COM1 stands for a
// pty. Run by pty_peer (serial mode), which answers each lowercase letter with its
// uppercase letter and sends nothing else. The expectations are what the link layer relies
// on; the "finding:" lines record the rest for the platform layer's author.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPort = "\\\\.\\COM1";

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void finding(const std::string& what, BOOL ok, DWORD error) {
  if (ok) {
    std::printf("finding: %s: succeeds\n", what.c_str());
  } else {
    std::printf("finding: %s: fails, error %lu\n", what.c_str(), static_cast<unsigned long>(error));
  }
}

HANDLE open_port(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = open_port(kPort);
    ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "CreateFile error " << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port_, &dcb)) << GetLastError();
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    ASSERT_TRUE(SetCommState(port_, &dcb)) << GetLastError();
  }

  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }

  // One byte, waiting at most timeout_ms for it: the look-ahead read of the link layer.
  bool read_byte(DWORD timeout_ms, char& byte) {
    COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, timeout_ms, 0, 0};
    EXPECT_TRUE(SetCommTimeouts(port_, &timeouts)) << GetLastError();
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(port_, &byte, 1, &got, nullptr)) << GetLastError();
    return got == 1;
  }

  std::string read_bytes(size_t count, DWORD timeout_ms) {
    const auto start = Clock::now();
    std::string bytes;
    char byte = 0;
    while (bytes.size() < count) {
      const long long left = static_cast<long long>(timeout_ms) - elapsed_ms(start);
      if (left <= 0 || !read_byte(static_cast<DWORD>(left), byte)) break;
      bytes.push_back(byte);
    }
    return bytes;
  }

  void send(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) << GetLastError();
    ASSERT_EQ(written, bytes.size());
  }

  DWORD bytes_waiting() {
    DWORD errors = 0;
    COMSTAT status{};
    EXPECT_TRUE(ClearCommError(port_, &errors, &status)) << GetLastError();
    EXPECT_EQ(errors, 0u);
    return status.cbInQue;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(ComPort, TakesNineThousandSixHundredBaudEightNoneOneWithoutFlowControl) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port_, &dcb)) << GetLastError();
  EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(CBR_9600));
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  std::printf("finding: DCB read back: fRtsControl %u, fDtrControl %u, fOutxDsrFlow %u\n",
              static_cast<unsigned>(dcb.fRtsControl), static_cast<unsigned>(dcb.fDtrControl),
              static_cast<unsigned>(dcb.fOutxDsrFlow));
}

TEST_F(ComPort, SendsBytesAndReadsTheAnswerByteByByte) {
  send("probe");
  EXPECT_EQ(read_bytes(5, 2000), "PROBE");
}

TEST_F(ComPort, BoundedReadReturnsNothingAfterItsTimeout) {
  char byte = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(read_byte(300, byte));
  const long long waited = elapsed_ms(start);
  std::printf("finding: one-byte read with 300 ms total timeout and no byte returned after %lld ms\n", waited);
  // Not before the timeout; a read that ignored it would run into the test's time limit.
  EXPECT_GE(waited, 280);
}

TEST_F(ComPort, BoundedReadReturnsAsSoonAsTheFirstByteArrives) {
  send("q");
  char byte = 0;
  const auto start = Clock::now();
  // The timeout lies past the test's time limit: a read that waited for it fails the test.
  ASSERT_TRUE(read_byte(600000, byte));
  EXPECT_EQ(byte, 'Q');
  const long long waited = elapsed_ms(start);
  std::printf("finding: one-byte read with 600000 ms timeout returned the answer after %lld ms\n", waited);
}

TEST_F(ComPort, ClearCommErrorCountsTheBytesWaiting) {
  send("xyz");
  Sleep(300);
  EXPECT_EQ(bytes_waiting(), 3u);
  EXPECT_EQ(read_bytes(3, 1000), "XYZ");
  EXPECT_EQ(bytes_waiting(), 0u);
}

TEST_F(ComPort, PurgeCommDiscardsTheBytesWaiting) {
  send("abc");
  Sleep(300);
  ASSERT_EQ(bytes_waiting(), 3u);
  EXPECT_TRUE(PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT)) << GetLastError();
  EXPECT_EQ(bytes_waiting(), 0u);
  EXPECT_EQ(read_bytes(1, 200), "");
}

TEST_F(ComPort, DrainsTheOutputQueue) {
  send("drain");
  const BOOL flushed = FlushFileBuffers(port_);
  finding("FlushFileBuffers on a pty COM port", flushed, GetLastError());
  DWORD errors = 0;
  COMSTAT status{};
  ASSERT_TRUE(ClearCommError(port_, &errors, &status)) << GetLastError();
  std::printf("finding: after FlushFileBuffers cbOutQue %lu\n", static_cast<unsigned long>(status.cbOutQue));
  EXPECT_EQ(status.cbOutQue, 0u);
  EXPECT_EQ(read_bytes(5, 2000), "DRAIN");
}

TEST_F(ComPort, ReportsWhatRtsDtrAndModemStatusDo) {
  const struct {
    const char* name;
    DWORD function;
  } functions[] = {{"SETRTS", SETRTS}, {"CLRRTS", CLRRTS}, {"SETDTR", SETDTR}, {"CLRDTR", CLRDTR},
                   {"SETBREAK", SETBREAK}, {"CLRBREAK", CLRBREAK}};
  for (const auto& f : functions) {
    const BOOL ok = EscapeCommFunction(port_, f.function);
    finding(std::string("EscapeCommFunction ") + f.name, ok, GetLastError());
  }
  DWORD modem = 0;
  const BOOL ok = GetCommModemStatus(port_, &modem);
  finding("GetCommModemStatus", ok, GetLastError());
  std::printf("finding: modem status bits 0x%lx\n", static_cast<unsigned long>(modem));
  send("after");
  EXPECT_EQ(read_bytes(5, 2000), "AFTER") << "the port must still work after those calls";
}

TEST_F(ComPort, ReportsASecondOpenOfTheSamePort) {
  const HANDLE second = open_port(kPort);
  finding("a second CreateFile of COM1 with no sharing", second != INVALID_HANDLE_VALUE, GetLastError());
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
}

TEST_F(ComPort, ReportsWaitCommEventSetup) {
  finding("SetCommMask(EV_RXCHAR)", SetCommMask(port_, EV_RXCHAR), GetLastError());
  DWORD mask = 0;
  finding("GetCommMask", GetCommMask(port_, &mask), GetLastError());
}

}  // namespace
