#include "link/line_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "platform/posix_file_system.h"
#include "platform/test_outcomes.h"
#include "link/controller_link.h"
#include "link/fake_serial_device.h"

namespace k731 {
namespace {

class LineTraceTest : public testing::Test {
 protected:
  LineTraceTest() {
    char pattern[] = "/tmp/k731-trace-XXXXXX";
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/line.trace";
  }
  ~LineTraceTest() override {
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  std::string traceText() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string directory_;
  std::string path_;
  FakeClock clock;
  PosixFileSystem files_;
};

TEST_F(LineTraceTest, RecordsBytesLinesAndTimeoutsAsTheyHappen) {
  FakeSerialPortOpener fakes(clock);
  FakeSerialDevice& device = fakes.add("/dev/fake");
  LineTrace trace(files_.createNamedFile(path_), clock);
  TracingSerialPortOpener ports(fakes, trace);
  ControllerLink link(ports, clock);
  link.openLink(LinkSettings{"/dev/fake"});
  link.sendText(std::string("\x02\x80" "4070\x03" "80", 9));
  device.arrive("\x1b[2J", std::chrono::milliseconds(250));
  EXPECT_EQ("\x1b", link.receiveChar());
  EXPECT_EQ(std::string(1, '\0'), (link.readChars(3), link.receiveChar()));  // window passes
  link.sendText("R1000\rR1001\rR1002\rR1003\r");  // 24 bytes: 16 in one entry, 8 in the next
  device.injectLineError();
  device.arrive("4");
  EXPECT_EQ(57, errorNumberOf([&] { link.readChars(1); }));
  device.hangUp();
  EXPECT_EQ(25, errorNumberOf([&] { link.readChars(1); }));
  const std::string beforeClose = traceText();  // complete before the link is closed
  link.closeLink();

  // A received ESC never stands raw in the trace: the printable column shows a dot.
  const std::string entries =
      "  0.000000 trace started\n"
      "  0.000000 opening /dev/fake\n"
      "  0.000000 discard input\n"
      "  0.000000 DTR on\n"
      "  0.000000 RTS off\n"
      "  0.000000 > 02 80 34 30 37 30 03 38 30                       ..4070.80\n"
      "  0.250000 < 1B                                               .\n"
      "  0.250000 < 5B                                               [\n"
      "  0.250000 < 32                                               2\n"
      "  0.250000 < 4A                                               J\n"
      "  1.250000 timeout: no character\n"
      "  1.250000 > 52 31 30 30 30 0D 52 31 30 30 31 0D 52 31 30 30  R1000.R1001.R100\n"
      "  1.250000 > 32 0D 52 31 30 30 33 0D                          2.R1003.\n"
      "  1.250000 receive error: overrun, framing or break\n"
      "  1.250000 error 25: fake device hung up\n";
  EXPECT_EQ(entries, beforeClose);
  EXPECT_EQ(entries +
                "  1.250000 DTR off\n"
                "  1.250000 RTS off\n"
                "  1.250000 port closed\n",
            traceText());
}

// What the driver answered to the request for low latency stands right after the open:
// a slow line on a USB adapter is often its latency timer.
TEST_F(LineTraceTest, WhatTheDriverAnsweredOnLowLatencyIsTracedAtTheOpen) {
  struct Case {
    const char* answer;  // the device's note; empty for a device without the setting
    const char* trace;
  } cases[] = {
      {"low latency granted",
       "  0.000000 trace started\n  0.000000 opening /dev/fake\n  0.000000 low latency granted\n"
       "  0.000000 port closed\n"},
      {"", "  0.000000 trace started\n  0.000000 opening /dev/fake\n  0.000000 port closed\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.answer);
    FakeSerialPortOpener fakes(clock);
    fakes.add("/dev/fake").latencyNote = row.answer;
    {
      LineTrace trace(files_.createNamedFile(path_), clock);
      TracingSerialPortOpener ports(fakes, trace);
      std::unique_ptr<SerialDevice> port = ports.open("/dev/fake");
      EXPECT_EQ(row.answer, port->lowLatencyNote());
    }
    EXPECT_EQ(row.trace, traceText());
    unlink(path_.c_str());
  }
}

TEST_F(LineTraceTest, FailedOpenIsTracedAndStillRaised) {
  FakeSerialPortOpener fakes(clock);
  LineTrace trace(files_.createNamedFile(path_), clock);
  TracingSerialPortOpener ports(fakes, trace);
  EXPECT_EQ(68, errorNumberOf([&] { ports.open("/dev/missing"); }));
  EXPECT_EQ("  0.000000 trace started\n"
            "  0.000000 opening /dev/missing\n"
            "  0.000000 open failed: error 68: /dev/missing: no such device\n",
            traceText());
}

// The header stands first, as given, before the first stamped entry.
TEST_F(LineTraceTest, AHeaderIsTheFilesFirstLine) {
  clock.advance(std::chrono::seconds(3));
  {
    LineTrace trace(files_.createNamedFile(path_), clock, "k731-loader 1.0.0 line trace begun X");
    trace.note("opening /dev/fake");
  }
  EXPECT_EQ("k731-loader 1.0.0 line trace begun X\n"
            "  0.000000 trace started\n"
            "  0.000000 opening /dev/fake\n",
            traceText());
}

TEST_F(LineTraceTest, UnwritableTraceFileIsAnError) {
  EXPECT_THROW(LineTrace(files_.createNamedFile(directory_ + "/no/such/dir/trace"), clock),
               OperationError);
}

}  // namespace
}  // namespace k731
