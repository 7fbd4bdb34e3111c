// The ends of the program that the operator's system makes: SIGINT (Ctrl-C on the
// console), SIGQUIT (Ctrl-\), SIGTERM and SIGHUP at each stage of a loading cycle, and
// the keyboard input ending at each wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include "harness.h"

namespace k731e2e {
namespace {

enum class Stage { kConnectScreen, kRegisterExchange, kLoading, kVerification };

const char* stageName(Stage stage) {
  switch (stage) {
    case Stage::kConnectScreen: return "AtTheConnectScreen";
    case Stage::kRegisterExchange: return "DuringTheRegisterExchange";
    case Stage::kLoading: return "DuringLoading";
    case Stage::kVerification: return "DuringVerification";
  }
  return "?";
}

void PrintTo(Stage stage, std::ostream* out) { *out << stageName(stage); }

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "Sigint";
    case SIGQUIT: return "Sigquit";
    case SIGTERM: return "Sigterm";
    case SIGHUP: return "Sighup";
  }
  return "?";
}

/// The number of dots on the row below the row that holds `heading`.
int dotsBelow(const Screen& screen, std::string_view heading) {
  const auto at = screen.find(heading);
  if (!at || at->first >= Screen::kRows) return 0;
  int dots = 0;
  for (char c : screen.rowText(at->first + 1)) dots += c == '.';
  return dots;
}

constexpr std::string_view kLoadingHeading = "- Loading Parameter Listing on the Controller";
constexpr std::string_view kVerifyingHeading = "- Verifying Parameter Listin on controller";

class SignalTest : public SimulatedControllerTest,
                   public ::testing::WithParamInterface<std::tuple<Stage, int>> {
 protected:
  /// Runs the cycle to the stage; a fatal failure when it does not get there.
  void reachStage(Stage stage) {
    switch (stage) {
      case Stage::kConnectScreen:
        ASSERT_NO_FATAL_FAILURE(start({}));
        ASSERT_TRUE(loader->shows("Then press any key to continue"));
        return;
      case Stage::kRegisterExchange:
        ASSERT_NO_FATAL_FAILURE(start({"--silent"}));
        ASSERT_TRUE(passConnectScreen());
        ASSERT_TRUE(loader->shows("- READING CONTROLLER INFORMATION: "));
        return;
      case Stage::kLoading:
        // At 9600 baud the loading takes about three seconds: time to be caught in it.
        ASSERT_NO_FATAL_FAILURE(start({}, /*paced=*/true));
        ASSERT_TRUE(passConnectScreen());
        ASSERT_TRUE(answerModel("1"));
        ASSERT_TRUE(
            loader->waitFor([](const Screen& s) { return dotsBelow(s, kLoadingHeading) >= 10; },
                            "ten loading dots"));
        return;
      case Stage::kVerification:
        // The first record reads back wrong, so the report has a difference line early.
        ASSERT_NO_FATAL_FAILURE(start({"--stuck", "1000"}, /*paced=*/true));
        ASSERT_TRUE(passConnectScreen());
        ASSERT_TRUE(answerModel("1"));
        ASSERT_TRUE(
            loader->waitFor([](const Screen& s) { return dotsBelow(s, kVerifyingHeading) >= 10; },
                            "ten verification dots", 15s));
        return;
    }
  }

  void deliver(int signalNumber) {
    if (signalNumber == SIGINT) {
      loader->pressCtrlC();
    } else if (signalNumber == SIGQUIT) {
      loader->type("\x1c");  // Ctrl-\: the line discipline raises SIGQUIT
    } else {
      loader->sendSignal(signalNumber);
    }
  }
};

TEST_P(SignalTest, EndsWith128PlusTheSignalAndRestoresTheTerminal) {
  const auto [stage, signalNumber] = GetParam();
  ASSERT_NO_FATAL_FAILURE(reachStage(stage));
  const SteadyTime delivered = now();
  deliver(signalNumber);
  ASSERT_TRUE(loader->exitsWith(128 + signalNumber));
  EXPECT_LT(secondsBetween(delivered, now()), 2.0) << "the signal ends the wait it falls in";

  const termios before = loader->modesAtStart();
  const termios after = loader->modesNow();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing are back";
  EXPECT_NE(after.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_TRUE(loader->screen().cursorVisible());
  EXPECT_EQ(loader->screen().cursorColumn(), 1) << "the shell's prompt starts a new line";
  EXPECT_TRUE(processesInSession(loader->pid()).empty()) << "no process is left behind";
  EXPECT_FALSE(loader->everShown("- Verify OK"));
  EXPECT_FALSE(loader->everShown("   Errore "));

  const SimLog log = finishedLog();
  const long bytes = totalBytes(sampleRecords());
  switch (stage) {
    case Stage::kConnectScreen:
      EXPECT_EQ(log.bytesFromLoader(), "") << "the port was never used";
      break;
    case Stage::kRegisterExchange:
      EXPECT_LE(log.count("frames"), 3);
      EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));
      break;
    case Stage::kLoading:
      EXPECT_GT(log.count("e"), 0);
      EXPECT_LT(log.count("e"), bytes);
      EXPECT_EQ(log.count("r"), 0);
      EXPECT_FALSE(fileExists(dir.workFile("verif.tmp")));
      break;
    case Stage::kVerification: {
      EXPECT_EQ(log.count("e"), bytes);
      EXPECT_GT(log.count("r"), 0);
      EXPECT_LT(log.count("r"), bytes);
      // The half-written report keeps its lines: the header and the first record's line.
      const std::vector<TransferRecord> loaded = records();
      ASSERT_EQ(loaded.size(), 154u);
      std::vector<std::uint8_t> first = valueBytes(loaded.front());
      first[0] = 0;
      EXPECT_EQ(reportText(),
                reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n" +
                    differenceLine(loaded.front().name, loaded.front().value, readBackText(first)) +
                    "\r\n");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SignalTest,
    ::testing::Combine(::testing::Values(Stage::kConnectScreen, Stage::kRegisterExchange,
                                         Stage::kLoading, Stage::kVerification),
                       ::testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP)),
    [](const ::testing::TestParamInfo<std::tuple<Stage, int>>& info) {
      return std::string(stageName(std::get<0>(info.param))) + signalName(std::get<1>(info.param));
    });

// ---------------------------------------------------------------------------------------
// The keyboard input ends (a pipe the test closes; the screen is still the pty).

enum class Wait { kConnectScreen, kModelMenu, kQuitQuestion, kErrorBox };

const char* waitText(Wait wait) {
  constexpr const char* kNames[] = {"AtTheConnectScreen", "AtTheModelMenu", "AtTheQuitQuestion",
                                    "AtTheErrorBox"};
  return kNames[static_cast<int>(wait)];
}
void PrintTo(Wait wait, std::ostream* out) { *out << waitText(wait); }
std::string waitName(const ::testing::TestParamInfo<Wait>& info) { return waitText(info.param); }

class KeyboardEndTest : public SimulatedControllerTest, public ::testing::WithParamInterface<Wait> {
 protected:
  void reachWait(Wait wait) {
    if (wait == Wait::kErrorBox) {
      ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(start({}, false, {}, Keyboard::kPipe));
    ASSERT_TRUE(loader->shows("Then press any key to continue"));
    if (wait == Wait::kConnectScreen) return;
    loader->type("x");
    ASSERT_TRUE(loader->shows(kModelPrompt));
    if (wait == Wait::kModelMenu) return;
    loader->type("1\r");
    if (wait == Wait::kQuitQuestion) {
      ASSERT_TRUE(loader->shows(kQuitQuestion));
      EXPECT_TRUE(loader->screen().contains("- Verify OK"));
    } else {
      ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
    }
  }
};

TEST_P(KeyboardEndTest, EndsWithStatusOneWithoutSpinning) {
  ASSERT_NO_FATAL_FAILURE(reachWait(GetParam()));
  // Half a second at the wait with the keyboard still open: a wait that spins shows
  // up in the CPU time.
  const double cpuBefore = cpuSecondsOf(loader->pid());
  ASSERT_TRUE(loader->watchUntil(deadlineIn(500ms))) << "the loader ended before its keyboard did";
  const double idleCpu = cpuSecondsOf(loader->pid()) - cpuBefore;
  EXPECT_LT(idleCpu, 0.05) << "CPU seconds used in half a second of waiting for a key";
  const SteadyTime closed = now();
  loader->closeKeyboard();
  const std::optional<ExitStatus> status = loader->waitExit(5s);
  ASSERT_TRUE(status) << "still running after the keyboard ended:\n" << loader->screen().dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1) << describe(*status);
  EXPECT_LT(secondsBetween(closed, now()), 2.0);
  EXPECT_LT(status->cpuSeconds, 0.5 * status->wallSeconds) << describe(*status);
  EXPECT_TRUE(processesInSession(loader->pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Waits, KeyboardEndTest,
                         ::testing::Values(Wait::kConnectScreen, Wait::kModelMenu,
                                           Wait::kQuitQuestion, Wait::kErrorBox),
                         waitName);

// ---------------------------------------------------------------------------------------
// Killed by a fatal signal or failing on the way: the terminal is the operator's again
// whenever the loader is not running on it.

/// Bytes the loader writes to give the terminal back: below the last screen, plain
/// colours, the cursor shown.
constexpr std::string_view kLeaveScreen = "\x1b[25;1H\x1b[0m\x1b[?25h";

bool sameModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag;
}

// A fatal signal, sent at the error box with its colours on: the loader dies of it, as
// it should, with the terminal in its own modes and colours.
class FatalSignalTest : public SimulatedControllerTest,
                        public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalTest, DiesOfItWithTheTerminalGivenBack) {
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->sendSignal(GetParam());
  const std::optional<ExitStatus> status = loader->waitExit(5s);
  ASSERT_TRUE(status) << "still running";
  EXPECT_FALSE(status->exited) << describe(*status);
  EXPECT_EQ(status->signal, GetParam()) << describe(*status);
  EXPECT_TRUE(sameModes(loader->modesNow(), loader->modesAtStart()));
  EXPECT_TRUE(loader->output().ends_with(kLeaveScreen));
  EXPECT_TRUE(loader->screen().cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// Started in the background of a session that has lost it (its parent gone), the
// loader cannot have the terminal: one line on standard error and status 3, not an
// abort. The test adopts the orphan so it can see how it ended.
TEST_F(SimulatedControllerTest, AFailureBeforeTheFirstScreenEndsWithStatus3AndOneLine) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct NoLongerReaper {
    ~NoLongerReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } noLongerReaper;
  sim = std::make_unique<Simulator>(dir, std::vector<std::string>{});
  ASSERT_FALSE(sim->device().empty());
  // The outer subshell leaves at once; the inner one, left in its process group, is
  // orphaned and after a moment becomes the loader, its keyboard the console (fd 3, as
  // a background list without job control gets /dev/null).
  constexpr const char* kOrphanShell =
      "set -m\n"
      "( exec 3<&0; ( sleep 0.3; exec \"$@\" <&3 3<&- ) & echo \"orphan $!\" )\n"
      "read reply\n";
  loader = std::make_unique<Loader>(
      dir, "/bin/sh",
      std::vector<std::string>{"-c", kOrphanShell, "sh", loaderPath(), "--port", sim->device()},
      dir.work());
  ASSERT_TRUE(loader->shows("orphan "));
  const auto at = loader->screen().find("orphan ");
  const pid_t orphan =
      static_cast<pid_t>(std::atol(loader->screen().textAt(at->first, at->second + 7, 10).c_str()));
  ASSERT_GT(orphan, 0);
  int raw = 0;
  const SteadyTime bound = deadlineIn(10s);
  pid_t reaped = 0;
  while ((reaped = ::waitpid(orphan, &raw, WNOHANG)) == 0 && now() < bound) {
    loader->watchUntil(deadlineIn(20ms));
  }
  if (reaped == 0) {
    ::kill(orphan, SIGKILL);
    ::waitpid(orphan, &raw, 0);
  }
  ASSERT_EQ(reaped, orphan) << "the orphan did not end";
  EXPECT_TRUE(WIFEXITED(raw)) << "killed by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
  EXPECT_EQ(loader->errorOutput(),
            "k731-loader: fatal: tcsetattr of the terminal: Input/output error\n");
  EXPECT_EQ(sim->log().bytesFromLoader(), "") << "the port was never used";
  loader->type("\r");
  EXPECT_TRUE(loader->exitsWith(0));
}

}  // namespace
}  // namespace k731e2e
