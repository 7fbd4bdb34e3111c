#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "testing/posix_pty.h"
#include "platform/program_end.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;


Clock::TimePoint in(Clock::Duration duration) {
  return std::chrono::steady_clock::now() + duration;
}

// A pseudo-terminal: the test plays the operator's side on the master, the terminal
// under test gets the slave.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, ::tcgetattr(slave, &original)); }
  void closeMaster() {
    pty.closeMaster();
    master = -1;
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(master, bytes.data(), bytes.size()));
  }
  termios slaveModes() {
    termios modes{};
    EXPECT_EQ(0, ::tcgetattr(slave, &modes));
    return modes;
  }
  // No output post-processing, so what the terminal writes arrives on the master as is.
  void plainOutput() {
    termios modes = slaveModes();
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &modes));
    ASSERT_EQ(0, ::tcgetattr(slave, &original));
  }
  // Everything the master receives until it stays quiet for `quiet`.
  std::string screenBytes(std::chrono::milliseconds quiet = 100ms) {
    std::string bytes;
    char buffer[4096];
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, static_cast<int>(quiet.count())) > 0 && (fd.revents & POLLIN)) {
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
  }

  TestPseudoTerminal pty;
  int master = pty.master();
  int slave = pty.holdSlave();
  termios original{};
};

TEST_F(PtyTest, RawModeWithoutEchoKeepsTheSignalKeys) {
  PosixTerminal terminal(slave, slave);
  const termios modes = slaveModes();
  EXPECT_FALSE(modes.c_lflag & ICANON);
  EXPECT_FALSE(modes.c_lflag & ECHO);
  EXPECT_FALSE(modes.c_lflag & IEXTEN);
  EXPECT_TRUE(modes.c_lflag & ISIG) << "Ctrl+C must still stop the program";
  EXPECT_FALSE(modes.c_iflag & IXON);
  EXPECT_FALSE(modes.c_iflag & ICRNL);
  EXPECT_EQ(1, modes.c_cc[VMIN]);
  EXPECT_EQ(0, modes.c_cc[VTIME]);
}

TEST_F(PtyTest, DestructorAndRestoreGiveTheOriginalModesBack) {
  for (bool explicitRestore : {false, true}) {
    SCOPED_TRACE(explicitRestore ? "restore()" : "destructor");
    {
      PosixTerminal terminal(slave, slave);
      ASSERT_FALSE(slaveModes().c_lflag & ICANON);
      if (explicitRestore) {
        terminal.restore();
        EXPECT_TRUE(slaveModes().c_lflag & ICANON);
      }
    }
    const termios now = slaveModes();
    EXPECT_EQ(original.c_lflag, now.c_lflag);
    EXPECT_EQ(original.c_iflag, now.c_iflag);
    EXPECT_EQ(original.c_oflag, now.c_oflag);
    EXPECT_EQ(original.c_cflag, now.c_cflag);
    EXPECT_EQ(original.c_cc[VMIN], now.c_cc[VMIN]);
    EXPECT_EQ(original.c_cc[VTIME], now.c_cc[VTIME]);
  }
}

TEST_F(PtyTest, KeyBytesArriveUnechoedAndUntranslated) {
  PosixTerminal terminal(slave, slave);
  type("a\r\x13\x11\x7f\xe9\x1b[A");
  ASSERT_TRUE(terminal.waitForInput(in(1s)));
  const std::string typed = "a\r\x13\x11\x7f\xe9\x1b[A";
  std::string keys;
  while (keys.size() < typed.size() && terminal.waitForInput(in(1s))) keys += terminal.readInput();
  EXPECT_EQ(typed, keys);
  EXPECT_EQ("", screenBytes(50ms)) << "nothing echoed";
}

// The key must be in the line's input queue before the terminal takes the line, or a
// terminal that flushed the queue (TCSAFLUSH) would pass whenever the key came late: the
// test waits until the key can be read. It is typed at a line in raw and in canonical
// mode (a shell's line, where a key without Enter cannot be read yet: the wait is made
// in raw mode and the line put back to canonical with the key still queued).
TEST_F(PtyTest, KeysTypedBeforeTheStartAreKept) {
  for (bool canonical : {false, true}) {
    SCOPED_TRACE(canonical ? "canonical line" : "raw line");
    termios noEcho = original;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    noEcho.c_cc[VMIN] = 1;
    noEcho.c_cc[VTIME] = 0;
    ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &noEcho));
    type("x");
    pollfd queued{slave, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&queued, 1, 1000)) << "the key did not reach the line";
    if (canonical) {
      noEcho.c_lflag |= ICANON;
      ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &noEcho));
    }
    {
      PosixTerminal terminal(slave, slave);
      EXPECT_TRUE(terminal.waitForInput(in(100ms)));
      EXPECT_EQ("x", terminal.readInput());
    }
    ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &original));
  }
}

TEST_F(PtyTest, WaitWithoutKeysEndsAtTheDeadline) {
  PosixTerminal terminal(slave, slave);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(terminal.waitForInput(in(30ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ("", terminal.readInput()) << "reading never blocks";
}

TEST_F(PtyTest, HangUpEndsTheProgramWithStatus1) {
  PosixTerminal terminal(slave, slave);
  closeMaster();
  EXPECT_EQ(1, endStatusOf([&] { terminal.readInput(); }));
  // A wait may still see the hang-up as readable; the read after it ends the program.
  EXPECT_EQ(1, endStatusOf([&] {
              terminal.waitForInput(std::nullopt);
              terminal.readInput();
            }));
}

// A terminal that hung up answers a write with EIO: the operator's terminal is gone,
// which ends the run as the keyboard's end does, not as a fault of the program.
TEST_F(PtyTest, AScreenWrittenToAHungUpTerminalEndsTheProgramWithStatus1) {
  PosixTerminal terminal(slave, slave);
  closeMaster();
  EXPECT_EQ(1, endStatusOf([&] { terminal.show("- Verify OK"); }));
}

// A loader left in the background of its terminal (its shell gone, or `bg` with
// SIGTTIN ignored) gets EIO for every read: the keyboard is gone, status 1. The reader
// runs in a process group of its own under a session that holds the line as its
// controlling terminal; the key it could not read was typed before.
TEST_F(PtyTest, AReadThatTheTerminalRefusesWithEioEndsTheProgramWithStatus1) {
  type("k");
  const pid_t session = ::fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(250);
    const pid_t reader = ::fork();
    if (reader == 0) {
      ::setpgid(0, 0);  // in the background of the terminal
      ::signal(SIGTTIN, SIG_IGN);
      ::signal(SIGTTOU, SIG_IGN);
      int status = 0;
      try {
        PosixTerminal terminal(slave, slave);
        status = endStatusOf([&] { terminal.readInput(); });
      } catch (...) {
        status = 251;  // taken for a fault of the program
      }
      ::_exit(status < 0 ? 252 : status);
    }
    int status = 0;
    if (reader < 0 || ::waitpid(reader, &status, 0) != reader) ::_exit(253);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 254);
  }
  int status = 0;
  ASSERT_EQ(session, ::waitpid(session, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(1, WEXITSTATUS(status)) << "251: a fault; 252: a key read";
}

TEST_F(PtyTest, ShowWritesTheBytesAsTheyAre) {
  plainOutput();
  PosixTerminal terminal(slave, slave);
  terminal.show("\x1b[1;1H\xe2\x86\x90 screen");
  EXPECT_EQ("\x1b[1;1H\xe2\x86\x90 screen", screenBytes());
}

TEST_F(PtyTest, RestoreLeavesTheScreenAndPutsThePromptBelowIt) {
  plainOutput();
  {
    PosixTerminal terminal(slave, slave);
    terminal.show("last screen");
    terminal.restore();
    terminal.restore();  // only the first call does anything
  }
  EXPECT_EQ("last screen\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
}

// Ctrl+Z: the shell gets the modes and plain colours while the program is stopped;
// the raw modes come back on continuing. Once restored for good, neither does anything.
TEST_F(PtyTest, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
  plainOutput();
  PosixTerminal terminal(slave, slave);
  const termios raw = slaveModes();
  terminal.show("\x1b[97;41mbox");
  terminal.suspend();
  EXPECT_EQ("\x1b[97;41mbox\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
  EXPECT_EQ(original.c_lflag, slaveModes().c_lflag);
  EXPECT_EQ(original.c_iflag, slaveModes().c_iflag);
  terminal.resume();
  EXPECT_EQ(raw.c_lflag, slaveModes().c_lflag);
  EXPECT_EQ(raw.c_iflag, slaveModes().c_iflag);
  EXPECT_EQ("", screenBytes(50ms)) << "the screen is the console's to draw again";

  terminal.restore();
  EXPECT_EQ("\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
  terminal.resume();
  terminal.suspend();
  EXPECT_EQ(original.c_lflag, slaveModes().c_lflag);
  EXPECT_EQ("", screenBytes(50ms));
}

// The rescue of a dying program: modes and plain colours back once, and only from a
// terminal that still holds the line.
TEST_F(PtyTest, RescueGivesTheTerminalBackOnceWhileItIsHeld) {
  plainOutput();
  {
    PosixTerminal terminal(slave, slave);
    terminal.show("\x1b[97;41mbox");
    rescueTerminal();
    EXPECT_EQ("\x1b[97;41mbox\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
    EXPECT_EQ(original.c_lflag, slaveModes().c_lflag);
    EXPECT_EQ(original.c_iflag, slaveModes().c_iflag);
    rescueTerminal();
    EXPECT_EQ("", screenBytes(50ms));
  }
  {
    PosixTerminal terminal(slave, slave);
    terminal.restore();
  }
  termios other = original;
  other.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &other));
  rescueTerminal();  // no terminal holds the line: the modes stay as they are now
  EXPECT_EQ(other.c_lflag, slaveModes().c_lflag);
  ASSERT_EQ(0, ::tcsetattr(slave, TCSANOW, &original));
}

// std::terminate gives the terminal back, then aborts as it would have.
TEST_F(PtyTest, TerminateGivesTheTerminalBackAndAborts) {
  plainOutput();
  EXPECT_EXIT(
      {
        installTerminalRescue();
        std::signal(SIGABRT, SIG_DFL);  // so only the terminate handler can give it back
        PosixTerminal terminal(slave, slave);
        terminal.show("\x1b[97;41mbox");
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ("\x1b[97;41mbox\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
  EXPECT_EQ(original.c_lflag, slaveModes().c_lflag);
  EXPECT_EQ(original.c_iflag, slaveModes().c_iflag);
}

// A real fault: the terminal comes back and the fault still goes where it went before,
// which kills the program by SIGSEGV (or, in a sanitizer build, gives its report).
TEST_F(PtyTest, AFaultGivesTheTerminalBackAndStillEndsTheProgram) {
  plainOutput();
  const auto diedOfTheFault = [](int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
  };
  EXPECT_EXIT(
      {
        installTerminalRescue();
        PosixTerminal terminal(slave, slave);
        terminal.show("\x1b[97;41mbox");
        // A page that may not be touched: a fault no sanitizer check comes before.
        void* forbidden = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(forbidden) = 1;
      },
      diedOfTheFault, "");
  EXPECT_EQ("\x1b[97;41mbox\x1b[25;1H\x1b[0m\x1b[?25h", screenBytes());
  EXPECT_EQ(original.c_lflag, slaveModes().c_lflag);
  EXPECT_EQ(original.c_iflag, slaveModes().c_iflag);
}

TEST_F(PtyTest, RestoreAfterNothingShownWritesNothing) {
  { PosixTerminal terminal(slave, slave); }
  EXPECT_EQ("", screenBytes(50ms));
}

TEST_F(PtyTest, RowsAndColumnsAreTheTerminalsSizeNow) {
  PosixTerminal terminal(slave, slave);
  EXPECT_EQ(0, terminal.rows()) << "a terminal never given a size";
  EXPECT_EQ(0, terminal.columns());
  for (auto [columns, rows] : {std::pair<unsigned short, unsigned short>{80, 25}, {79, 24}, {132, 50}}) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ASSERT_EQ(0, ::ioctl(master, TIOCSWINSZ, &size));
    EXPECT_EQ(rows, terminal.rows());
    EXPECT_EQ(columns, terminal.columns());
  }
}

// The console counts the keys typed before a screen by the bytes left unread.
TEST_F(PtyTest, KeyBytesWaitingAreCountedAndLeftToRead) {
  PosixTerminal terminal(slave, slave);
  EXPECT_EQ(0u, terminal.keyBytesWaiting());
  type("q\x1b[A");
  ASSERT_TRUE(terminal.waitForInput(in(1s)));
  EXPECT_EQ(4u, terminal.keyBytesWaiting());
  EXPECT_EQ("q\x1b[A", terminal.readInput());
  EXPECT_EQ(0u, terminal.keyBytesWaiting());
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ::pipe(keys));
    ASSERT_EQ(0, ::pipe(screen));
  }
  void TearDown() override {
    for (int fd : {keys[0], keys[1], screen[0], screen[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int keys[2] = {-1, -1};
  int screen[2] = {-1, -1};
};

TEST_F(PipeTest, KeysFromAPipeAndItsEndGivesStatus1) {
  PosixTerminal terminal(keys[0], screen[1]);
  ASSERT_EQ(2, ::write(keys[1], "ab", 2));
  ::close(keys[1]);
  keys[1] = -1;
  ASSERT_TRUE(terminal.waitForInput(in(1s)));
  EXPECT_EQ(2u, terminal.keyBytesWaiting());
  EXPECT_EQ("ab", terminal.readInput());
  EXPECT_EQ(0u, terminal.keyBytesWaiting()) << "at its end";
  EXPECT_EQ(1, endStatusOf([&] {
              terminal.waitForInput(std::nullopt);
              terminal.readInput();
            }));
}

TEST_F(PipeTest, AnOutputThatIsNoTerminalHasNoSize) {
  PosixTerminal terminal(keys[0], screen[1]);
  EXPECT_EQ(0, terminal.rows());
  EXPECT_EQ(0, terminal.columns());
}

// A full output waits in poll and goes on; every byte arrives in order.
TEST_F(PipeTest, ShowWaitsWhileTheOutputIsFull) {
  ASSERT_EQ(0, ::fcntl(screen[1], F_SETFL, ::fcntl(screen[1], F_GETFL) | O_NONBLOCK));
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(screen[0], buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
  });
  {
    PosixTerminal terminal(keys[0], screen[1]);
    terminal.show(big);
  }
  ::close(screen[1]);
  screen[1] = -1;
  reader.join();
  const std::string_view leaveScreen = "\x1b[25;1H\x1b[0m\x1b[?25h";
  EXPECT_EQ(big.size() + leaveScreen.size(), received.size());
  EXPECT_EQ(big, received.substr(0, big.size()));
}

}  // namespace
}  // namespace k731
