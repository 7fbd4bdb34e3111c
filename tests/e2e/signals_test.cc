// The ends of the program that the operator's system makes: SIGINT (Ctrl-C on the
// console), SIGQUIT (Ctrl-\), SIGTERM and SIGHUP at each stage of a loading cycle, and
// the keyboard input ending at each wait.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>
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

std::string signalFullName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "?";
}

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
                            "ten verification dots", kPacedCycleGuard));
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
  K731_SKIP_ON_WINDOWS(
      "POSIX signals; its ends from the console (Ctrl-C) are tested in the Windows build's own end-to-end tests");
  const auto [stage, signalNumber] = GetParam();
  ASSERT_NO_FATAL_FAILURE(reachStage(stage));
  deliver(signalNumber);
  ASSERT_TRUE(loader->exitsWith(128 + signalNumber));
  // That the signal ends the wait it falls in, and not the rest of the cycle, the sim's
  // log below shows without a clock: the run stopped midway.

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
  // From the first "E" to the verdict, the end says what it left in the controller.
  const std::string ended = "k731-loader: ended by " + signalFullName(signalNumber) + "\n";
  const std::string said = loader->errorOutput();
  const std::regex partWritten(ended +
                               "k731-loader: controller SN01234567 left part-written: "
                               "([0-9]+) of 154 records loaded\n");
  std::smatch loadedCount;
  switch (stage) {
    case Stage::kLoading:
      ASSERT_TRUE(std::regex_match(said, loadedCount, partWritten)) << said;
      EXPECT_LT(std::stoi(loadedCount[1]), 154);
      break;
    case Stage::kVerification:
      EXPECT_EQ(ended +
                    "k731-loader: controller SN01234567 not verified: 154 of 154 records loaded\n",
                said);
      break;
    default:
      EXPECT_EQ(ended, said) << "nothing was written to the controller";
      break;
  }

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
    case Stage::kLoading: {
      EXPECT_GT(log.count("e"), 0);
      EXPECT_LT(log.count("e"), bytes);
      // The records said loaded are those whose every "E" went out: no more, and at most
      // the one being written when the signal came beyond them.
      const std::vector<TransferRecord> loaded = records();
      long written = 0;
      for (int k = 0; k < std::stoi(loadedCount[1]); ++k) written += loaded[k].size;
      EXPECT_GE(log.count("e"), written);
      EXPECT_LE(log.count("e"), written + 4);
      EXPECT_EQ(log.count("r"), 0);
      EXPECT_FALSE(fileExists(dir.workFile("verif.tmp")));
      break;
    }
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
    [](const ::testing::TestParamInfo<std::tuple<Stage, int>>& test) {
      return std::string(stageName(std::get<0>(test.param))) + signalName(std::get<1>(test.param));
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
std::string waitName(const ::testing::TestParamInfo<Wait>& test) { return waitText(test.param); }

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
  K731_SKIP_ON_WINDOWS(
      "it counts the CPU time of the loader's own process, which here is scripts/wine-masked");
  ASSERT_NO_FATAL_FAILURE(reachWait(GetParam()));
  // Half a second at the wait with the keyboard still open: a wait that spins shows
  // up in the CPU time.
  // CPU time, not wall time: a wait that blocks uses none on any machine, one that
  // spins uses all the half second it gets.
  const SteadyTime watched = now();
  const double cpuBefore = cpuSecondsOf(loader->pid());
  ASSERT_TRUE(loader->watchUntil(deadlineIn(500ms))) << "the loader ended before its keyboard did";
  const double idleCpu = cpuSecondsOf(loader->pid()) - cpuBefore;
  EXPECT_LT(idleCpu, 0.05) << "CPU seconds used in half a second of waiting for a key";
  loader->closeKeyboard();
  const std::optional<ExitStatus> status = loader->waitExit();
  ASSERT_TRUE(status) << "still running after the keyboard ended:\n" << loader->screen().dump();
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1) << describe(*status);
  // From the wait to the end, the cycle's own work left out: the half second of waiting
  // and the end itself, a few ms of CPU.
  EXPECT_LT(status->cpuSeconds - cpuBefore, 0.5 * secondsBetween(watched, now()))
      << describe(*status);
  EXPECT_TRUE(processesInSession(loader->pid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Waits, KeyboardEndTest,
                         ::testing::Values(Wait::kConnectScreen, Wait::kModelMenu,
                                           Wait::kQuitQuestion, Wait::kErrorBox),
                         waitName);

// ---------------------------------------------------------------------------------------
// Stopped and continued, and killed by a fatal signal: the terminal is the operator's
// again whenever the loader is not running on it.

/// Bytes the loader writes to give the terminal back: below the last screen, plain
/// colours, the cursor shown.
constexpr std::string_view kLeaveScreen = "\x1b[25;1H\x1b[0m\x1b[?25h";

/// The fields of /proc/PID/stat after the name: state, parent; nullopt when gone.
std::optional<std::pair<char, pid_t>> stateAndParent(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return std::pair{state, static_cast<pid_t>(parent)};
}

char processState(pid_t pid) {
  const auto fields = stateAndParent(pid);
  return fields ? fields->first : '\0';
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto pid = static_cast<pid_t>(std::atol(entry->d_name));
    const auto fields = stateAndParent(pid);
    if (fields && fields->second == parent && fields->first != 'Z') children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag;
}

bool rawModes(const termios& modes) { return (modes.c_lflag & (ECHO | ICANON)) == 0; }

/// Rows 1 to 24 as text.
std::vector<std::string> textArea(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= 24; ++row) rows.push_back(screen.rowText(row));
  return rows;
}

// The loader as a job of a shell with job control, as an operator starts it: in a
// process group of its own under the shell (the system never stops a process group
// that has no such parent on Ctrl-Z, since nobody could continue it). Once the job
// stops, the shell writes over the screen and waits for a line; then it continues the
// job in the foreground with fg and says how it ended.
constexpr const char* kJobShell =
    "set -m\n"
    "\"$@\"\n"
    "printf '\\033[0m\\033[2J\\033[1;1Hthe shell was here\\n'\n"
    "read reply\n"
    "fg\n"
    "echo \"loader ended: $?\"\n";

class JobControlTest : public SimulatedControllerTest {
 protected:
  void startAsJob(std::vector<std::string> simulatorOptions, bool paced = false) {
    sim = std::make_unique<Simulator>(dir, std::move(simulatorOptions), paced);
    ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
    loader = std::make_unique<Loader>(
        dir, "/bin/sh",
        std::vector<std::string>{"-c", kJobShell, "sh", loaderPath(), "--port", sim->device()},
        dir.work());
    ASSERT_TRUE(loader->shows("Then press any key to continue"));
    const std::vector<pid_t> children = childrenOf(loader->pid());
    ASSERT_EQ(children.size(), 1u) << "the shell runs the loader as its one job";
    job = children.front();
  }

  /// Reads the console until the job's state is `state` ('T' stopped).
  ::testing::AssertionResult jobReaches(char state, Duration bound = kHangGuard) {
    const SteadyTime deadline = deadlineIn(bound);
    while (processState(job) != state) {
      if (now() >= deadline || !loader->watchUntil(std::min(deadline, deadlineIn(20ms)))) {
        return ::testing::AssertionFailure()
               << "the loader's state is '" << processState(job) << "', not '" << state << "'";
      }
    }
    return ::testing::AssertionSuccess();
  }

  /// Ctrl-Z on the console: stopped, with the terminal given back.
  void stopWithCtrlZ() {
    const std::size_t before = loader->output().size();
    loader->type("\x1a");
    ASSERT_TRUE(jobReaches('T'));
    ASSERT_TRUE(loader->shows("the shell was here"));
    EXPECT_TRUE(sameModes(loader->modesNow(), loader->modesAtStart()))
        << "the shell gets its modes while the loader is stopped";
    EXPECT_NE(loader->output().find(kLeaveScreen, before), std::string::npos)
        << "plain colours and the cursor shown before the stop";
  }

  /// The shell continues the job with fg; the loader takes the terminal again.
  void continueWithFg() {
    loader->type("\r");  // the shell's read
    ASSERT_TRUE(jobReaches('S'));
    ASSERT_TRUE(loader->waitFor(
        [](const Screen& s) { return !s.contains("the shell was here"); }, "the redrawn screen"));
    EXPECT_TRUE(rawModes(loader->modesNow())) << "raw again after the continue";
  }

  pid_t job = 0;
};

TEST_F(JobControlTest, CtrlZAtTheErrorBoxGivesTheTerminalBackAndFgRedrawsTheScreen) {
  K731_SKIP_ON_WINDOWS("POSIX job control (SIGTSTP, SIGCONT)");
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startAsJob({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  const std::vector<std::string> boxScreen = textArea(loader->screen());

  ASSERT_NO_FATAL_FAILURE(stopWithCtrlZ());
  EXPECT_FALSE(loader->screen().contains("   Errore ")) << "the shell wrote over it";
  ASSERT_NO_FATAL_FAILURE(continueWithFg());
  EXPECT_EQ(textArea(loader->screen()), boxScreen) << loader->screen().dump();
  EXPECT_TRUE(showsErrorBox(loader->screen(), 53, "    File not Found !!!"));

  // Still waiting at the box: a key gives the connect screen.
  loader->type("x");
  EXPECT_TRUE(loader->shows("Then press any key to continue"));
  loader->type("\x03");
  EXPECT_TRUE(loader->shows("loader ended: 130"));
  EXPECT_TRUE(sameModes(loader->modesNow(), loader->modesAtStart()));
}

TEST_F(JobControlTest, CtrlZDuringLoadingStopsItAndFgLetsItFinish) {
  K731_SKIP_ON_WINDOWS("POSIX job control (SIGTSTP, SIGCONT)");
  ASSERT_NO_FATAL_FAILURE(startAsJob({}, /*paced=*/true));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->waitFor([](const Screen& s) { return dotsBelow(s, kLoadingHeading) >= 10; },
                              "ten loading dots"));

  ASSERT_NO_FATAL_FAILURE(stopWithCtrlZ());
  ASSERT_TRUE(loader->watchUntil(deadlineIn(300ms)));  // the last bytes sent reach the line
  const std::size_t sentBeforeTheWait = sim->log().bytesFromLoader().size();
  ASSERT_TRUE(loader->watchUntil(deadlineIn(500ms)));
  EXPECT_EQ(sim->log().bytesFromLoader().size(), sentBeforeTheWait) << "nothing sent while stopped";
  ASSERT_NO_FATAL_FAILURE(continueWithFg());
  EXPECT_TRUE(loader->screen().contains("- K731 Parameter Loader -")) << loader->screen().dump();
  EXPECT_TRUE(loader->screen().contains(kLoadingHeading)) << loader->screen().dump();

  ASSERT_TRUE(loader->shows(kQuitQuestion, kPacedCycleGuard));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  loader->type("q");
  EXPECT_TRUE(loader->shows("loader ended: 0"));
  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("e"), totalBytes(sampleRecords()));
}

// Stopped and continued from elsewhere (kill -STOP, kill -CONT): the shell may have
// reset the terminal meanwhile, so the continue alone takes it again and redraws.
TEST_F(SimulatedControllerTest, ContinuedAfterAStopFromElsewhereRedrawsTheWholeScreen) {
  K731_SKIP_ON_WINDOWS("POSIX signals (SIGSTOP, SIGCONT)");
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  loader->sendSignal(SIGSTOP);
  const SteadyTime stopBound = deadlineIn(kHangGuard);
  while (processState(loader->pid()) != 'T' && now() < stopBound) {
    loader->watchUntil(deadlineIn(20ms));
  }
  ASSERT_EQ(processState(loader->pid()), 'T');
  const std::size_t before = loader->output().size();
  loader->sendSignal(SIGCONT);
  ASSERT_TRUE(loader->waitFor(
      [&](const Screen&) { return loader->output().find("\x1b[2J", before) != std::string::npos; },
      "a clear after the continue"));
  ASSERT_TRUE(loader->watchUntil(deadlineIn(200ms)));
  const std::string redraw = loader->output().substr(before);
  EXPECT_NE(redraw.find("- K731 Parameter Loader -"), std::string::npos) << "the title again";
  EXPECT_NE(redraw.find("[1] MX40"), std::string::npos) << "the menu again";
  EXPECT_TRUE(rawModes(loader->modesNow()));
  loader->type("1\r");
  EXPECT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
}

// A fatal signal, sent at the error box with its colours on: the loader dies of it, as
// it should, with the terminal in its own modes and colours.
class FatalSignalTest : public SimulatedControllerTest,
                        public ::testing::WithParamInterface<int> {};

TEST_P(FatalSignalTest, DiesOfItWithTheTerminalGivenBack) {
  K731_SKIP_ON_WINDOWS("POSIX signals (SIGSEGV, SIGABRT, ...)");
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->sendSignal(GetParam());
  const std::optional<ExitStatus> status = loader->waitExit();
  ASSERT_TRUE(status) << "still running";
  EXPECT_FALSE(status->exited) << describe(*status);
  EXPECT_EQ(status->signal, GetParam()) << describe(*status);
  EXPECT_TRUE(sameModes(loader->modesNow(), loader->modesAtStart()));
  EXPECT_TRUE(loader->output().ends_with(kLeaveScreen));
  EXPECT_TRUE(loader->screen().cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return std::string(sigabbrev_np(test.param));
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
  // Until the outer subshell has ended, the orphan is not yet this process's child and
  // waitpid says ECHILD: keep asking.
  while (now() < bound) {
    reaped = ::waitpid(orphan, &raw, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno != ECHILD)) break;
    loader->watchUntil(deadlineIn(20ms));
  }
  if (reaped <= 0) {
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
