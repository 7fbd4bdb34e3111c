#include "link/line_trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "platform/posix_file_system.h"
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
  std::string text = traceText();  // complete before the link is closed
  link.closeLink();

  EXPECT_NE(std::string::npos, text.find("  0.000000 opening /dev/fake\n"));
  EXPECT_NE(std::string::npos, text.find("DTR on\n"));
  EXPECT_NE(std::string::npos, text.find("RTS off\n"));
  EXPECT_NE(std::string::npos, text.find("> 02 80 34 30 37 30 03 38 30 "));
  EXPECT_NE(std::string::npos, text.find("..4070.80\n"));
  EXPECT_NE(std::string::npos, text.find("  0.250000 < 1B "));  // the arrival time
  EXPECT_EQ(std::string::npos, text.find('\x1b'));  // a received ESC never raw
  EXPECT_NE(std::string::npos, text.find("  1.250000 timeout: no character\n"));
  std::string closed = traceText();
  EXPECT_NE(std::string::npos, closed.find("DTR off\n"));
  EXPECT_NE(std::string::npos, closed.find("port closed\n"));
}

TEST_F(LineTraceTest, FailedOpenIsTracedAndStillRaised) {
  FakeSerialPortOpener fakes(clock);
  LineTrace trace(files_.createNamedFile(path_), clock);
  TracingSerialPortOpener ports(fakes, trace);
  try {
    ports.open("/dev/missing");
    FAIL() << "opened a missing port";
  } catch (const OperationError& error) {
    EXPECT_EQ(68, error.number());
  }
  EXPECT_NE(std::string::npos, traceText().find("open failed: error 68"));
}

TEST_F(LineTraceTest, UnwritableTraceFileIsAnError) {
  EXPECT_THROW(LineTrace(files_.createNamedFile(directory_ + "/no/such/dir/trace"), clock),
               OperationError);
}

}  // namespace
}  // namespace k731
