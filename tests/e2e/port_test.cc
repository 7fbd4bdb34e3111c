// The real program on a console pty with its port on a second pty that the test holds:
// the connect screen, the first register request on the line, Ctrl-C, and ports that
// cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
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

class PortTest : public ::testing::Test {
 protected:
  PortTest() { dir.copyExamples(); }
  TempDir dir;
  PseudoTerminal port;
  std::unique_ptr<Loader> loader;
};

TEST_F(PortTest, ConnectScreenThenTheListingCodeRequestAndCtrlCRestoresTheTerminal) {
  K731_SKIP_ON_WINDOWS(
      "the modes of the console's pseudo-terminal are those the console of scripts/wine-masked sets, not the program's");
  loader = std::make_unique<Loader>(dir, std::vector<std::string>{"--port", port.slavePath()});
  const termios before = loader->modesAtStart();
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_TRUE(showsConnectScreen(loader->screen()));
  EXPECT_EQ(loader->screen().rowText(2), std::string(80, ' '));
  EXPECT_EQ(loader->screen().rowText(3), std::string(80, ' '));
  const termios running = loader->modesNow();
  EXPECT_EQ(running.c_lflag & (ECHO | ICANON), 0u) << "keys are taken one by one, without echo";
  EXPECT_NE(running.c_lflag & ISIG, 0u) << "Ctrl-C still raises SIGINT";

  loader->type("x");
  const std::string sent = readBytes(port.master(), kListingCodeRequest.size(), deadlineIn(5s));
  EXPECT_EQ(sent, kListingCodeRequest) << "the read request of register 407";
  ASSERT_TRUE(loader->shows("- READING CONTROLLER INFORMATION: "));
  EXPECT_EQ(loader->screen().textAt(3, 1, 34), "- READING CONTROLLER INFORMATION: ");
  const termios line = port.modes();
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the port is raw";
  EXPECT_EQ(line.c_oflag & OPOST, 0u);

  // The loader waits for the reply; Ctrl-C goes through the console's line discipline.
  loader->pressCtrlC();
  EXPECT_TRUE(loader->exitsWith(128 + SIGINT));
  const termios after = loader->modesNow();
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_TRUE(loader->screen().cursorVisible());
  EXPECT_TRUE(processesInSession(loader->pid()).empty());
}

// A port named on the command line must exist at the start; one that goes away later
// (an adapter unplugged, its /dev/serial/by-id link gone) gives box 68 in every cycle
// until it is back, as the first serial port does when it is missing.
TEST_F(PortTest, APortThatGoesAwayGivesBox68InEveryCycleAndIsTakenOnceBack) {
  K731_SKIP_ON_WINDOWS("a port named by a Unix link that comes and goes");
  const std::string adapter = dir.file("usb-adapter-port0");
  std::filesystem::create_symlink(port.slavePath(), adapter);
  loader = std::make_unique<Loader>(dir, std::vector<std::string>{"--port", adapter});
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  std::filesystem::remove(adapter);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(loader->shows("Then press any key to continue"));
    loader->type("x");
    ASSERT_TRUE(waitForErrorBox(*loader, 68, "    Error not identified"));

    EXPECT_TRUE(loader->screen().contains("- K731 Parameter Loader -"))
        << "the box is drawn over the screen";
    loader->type("x");
    ASSERT_TRUE(loader->waitFor([](const Screen& screen) { return !screen.contains("   Errore "); },
                                "the box to go"));
  }
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_EQ(loader->screen().cell(1, 23).background, 4) << "red from the first box on";
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));
  EXPECT_FALSE(loader->everShown("- Verify OK"));

  std::filesystem::create_symlink(port.slavePath(), adapter);  // plugged in again
  loader->type("x");
  EXPECT_EQ(readBytes(port.master(), kListingCodeRequest.size(), deadlineIn(5s)),
            kListingCodeRequest);
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));
}

TEST_F(PortTest, APortHeldByAnotherProgramGivesBox55AndTheNextCycleGetsItOnceFree) {
  K731_SKIP_ON_WINDOWS("port locking: scripts/wine-masked lets a second program open a COM port");
  int holder = ::open(port.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  loader = std::make_unique<Loader>(dir, std::vector<std::string>{"--port", port.slavePath()});
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  loader->type("x");
  ASSERT_TRUE(waitForErrorBox(*loader, 55, "    File already opened !!!"));

  EXPECT_EQ(readBytes(port.master(), 1, deadlineIn(200ms)), "") << "nothing sent on a port not had";

  ::close(holder);  // the other program lets go
  loader->type("x");
  ASSERT_TRUE(loader->waitFor([](const Screen& screen) { return !screen.contains("   Errore "); },
                              "the box to go"));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  loader->type("x");
  EXPECT_EQ(readBytes(port.master(), kListingCodeRequest.size(), deadlineIn(5s)),
            kListingCodeRequest);
  loader->pressCtrlC();
  EXPECT_TRUE(loader->exitsWith(128 + SIGINT));
}

}  // namespace
}  // namespace k731e2e
