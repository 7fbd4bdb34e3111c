// Choosing the port on the real program: the forms of --port, a --port that cannot be a
// serial port refused before any screen, and --list-ports, which opens no port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace k731e2e {
namespace {

const std::string kListingCodeRequest(
    "\x02\x80"
    "4070\x03"
    "80",
    9);

class PortChoiceTest : public ::testing::Test {
 protected:
  PortChoiceTest() { dir.copyExamples(); }
  TempDir dir;
  PseudoTerminal port;
  std::unique_ptr<Loader> loader;
};

TEST_F(PortChoiceTest, APortThatCannotBeASerialPortIsRefusedBeforeAnyScreen) {
  K731_SKIP_ON_WINDOWS(
      "POSIX device paths as ports (the Windows build's own end-to-end tests name COM ports)");
  writeFile(dir.file("listing.txt"), "&H1000\r\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {{"--port", "/dev/null"}, "/dev/null", "character device 1:3 is not a serial port"},
      {{"--port=" + dir.path()}, dir.path(), "a directory, not a serial device"},
      {{"-p", dir.file("listing.txt")}, dir.file("listing.txt"),
       "a regular file, not a serial device"},
      {{"--port", dir.file("ttyUSB9")}, dir.file("ttyUSB9"), "no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Loader refused(dir, c.arguments);
    EXPECT_TRUE(refused.exitsWith(2));
    std::string errors;
    EXPECT_TRUE(unwrappedErrorLines(refused.errorOutput(), errors));
    EXPECT_EQ(errors, "k731-loader: --port " + c.path + ": " + c.reason +
                                         " (k731-loader --list-ports shows the serial ports)\n");
    EXPECT_EQ(refused.output(), "") << "nothing is drawn on the screen";
  }
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));
}

// The pty stands for a serial port in every form of the option, and through a link
// as /dev/serial/by-id gives one; the look for the system console, by device numbers,
// lets it by.
TEST_F(PortChoiceTest, APseudoTerminalIsTakenInEveryFormOfTheOption) {
  K731_SKIP_ON_WINDOWS(
      "POSIX device paths as ports (the Windows build's own end-to-end tests name COM ports)");
  std::filesystem::create_symlink(port.slavePath(), dir.file("by-id-link"));
  const std::vector<std::string> forms[] = {
      {"--port=" + port.slavePath()},
      {"-p", port.slavePath()},
      {"--port", dir.file("by-id-link")},
  };
  for (const std::vector<std::string>& arguments : forms) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Loader running(dir, arguments);
    ASSERT_TRUE(running.shows("Then press any key to continue"));
    running.type("x");
    EXPECT_EQ(readBytes(port.master(), kListingCodeRequest.size(), deadlineIn(5s)),
              kListingCodeRequest);
    running.pressCtrlC();
    EXPECT_TRUE(running.exitsWith(128 + SIGINT));
    EXPECT_EQ(running.errorOutput(), "k731-loader: ended by SIGINT\n");
  }
}

// Listing reads sysfs and the by-id links only: a serial port of this workstation
// (its first one is the system console) is never opened.
TEST_F(PortChoiceTest, ListPortsPrintsOneLinePerPortAndOpensNone) {
  K731_SKIP_ON_WINDOWS(
      "POSIX device paths as ports (the Windows build's own end-to-end tests name COM ports)");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, "/dev", IN_OPEN), 0);
  Loader listing(dir, {"--list-ports"});
  ASSERT_TRUE(listing.exitsWith(0));
  alignas(inotify_event) char events[4096];
  std::vector<std::string> opened;
  const ssize_t got = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    const std::string name = event->len > 0 ? event->name : "";
    if (name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
      opened.push_back(name);
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ::close(watch);
  EXPECT_EQ(opened, std::vector<std::string>());

  const std::string output = listing.output();  // the console pty ends lines with CR LF
  ASSERT_FALSE(output.empty());
  if (output != "no serial ports found\r\n") {
    for (std::size_t at = 0; at < output.size();) {
      const std::size_t end = output.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << output;
      EXPECT_EQ(output.substr(at, 5), "/dev/") << output;
      at = end + 2;
    }
  }
  EXPECT_EQ(listing.errorOutput(), "");
}

}  // namespace
}  // namespace k731e2e
