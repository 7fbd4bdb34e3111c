// The README's demo line, scripts/demo, run as the operator would, with the programs of
// the build these tests belong to (K731_DEMO_LOADER, K731_DEMO_SIMULATOR): so it builds
// nothing into the source tree's build/, and the tests of any preset pass on a fresh
// clone whatever runs before or beside them. Its own build is run against a stand-in
// cmake.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace k731e2e {
namespace {

/// An environment variable set (or, with no value, unset) for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    set(value);
  }
  ~ScopedVariable() { set(previous_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> previous_;
};

/// The demo on a pty, started in the test directory (not the working directory the
/// demo makes), with TMPDIR there too so whatever the demo keeps goes away with the test,
/// running this build's loader and simulator.
class DemoTest : public ::testing::Test {
 protected:

  Loader& startDemo(std::vector<std::string> arguments) {
    demo = std::make_unique<Loader>(dir, std::string(K731_SOURCE_DIR) + "/scripts/demo",
                                    std::move(arguments), dir.path());
    return *demo;
  }
  /// The connect screen, model 1, the verdict, q.
  void runOneCycle(std::string_view verdict) {
    ASSERT_TRUE(demo->shows("Then press any key to continue", 240s)) << "build or start of the demo";
    demo->type("x");
    ASSERT_TRUE(demo->shows(kModelPrompt));
    demo->type("1\r");
    ASSERT_TRUE(demo->shows(verdict, kPacedCycleGuard));
    ASSERT_TRUE(demo->shows(kQuitQuestion));
    demo->type("q");
  }
  /// The directory named by the demo's last words "... kept in DIR"; empty when none.
  std::string keptDirectory() const {
    const std::string& output = demo->output();
    const std::string marker = "kept in ";
    const auto at = output.rfind(marker);
    if (at == std::string::npos) return "";
    const auto from = at + marker.size();
    return output.substr(from, output.find_first_of("\r\n", from) - from);
  }
  /// Waits until every process of the demo's session has gone.
  ::testing::AssertionResult sessionEmpties(Duration bound = kHangGuard) {
    const SteadyTime deadline = deadlineIn(bound);
    std::vector<pid_t> left;
    while (!(left = processesInSession(demo->pid())).empty()) {
      if (now() >= deadline) {
        return ::testing::AssertionFailure() << left.size() << " processes left in the session";
      }
      demo->watchUntil(deadlineIn(50ms));
    }
    return ::testing::AssertionSuccess();
  }

  TempDir dir;
  ScopedVariable tmpdir{"TMPDIR", dir.path()};
  ScopedVariable loader{"K731_DEMO_LOADER", K731_LOADER_PATH};
  ScopedVariable simulator{"K731_DEMO_SIMULATOR", K731_SIM_PATH};
  std::unique_ptr<Loader> demo;
};

TEST_F(DemoTest, DemoReachesVerifyOkAndQuittingLeavesNoProcess) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  startDemo({});
  ASSERT_NO_FATAL_FAILURE(runOneCycle("- Verify OK"));
  EXPECT_TRUE(demo->exitsWith(0));
  EXPECT_NE(demo->errorOutput().find(std::string("Using the loader ") + K731_LOADER_PATH +
                                     " and the simulated controller " + K731_SIM_PATH +
                                     " (no build)"),
            std::string::npos)
      << demo->errorOutput();
  EXPECT_EQ(demo->errorOutput().find("Building"), std::string::npos) << demo->errorOutput();
  EXPECT_TRUE(processesInSession(demo->pid()).empty()) << "the simulator went with the demo";
}

// Without programs given, the demo builds the default preset into build/ itself: here a
// stand-in cmake on the PATH takes the calls and fails, so the source tree stays as it is.
TEST_F(DemoTest, WithoutProgramsGivenBuildsTheDefaultPresetAndSaysWhenThatFails) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  const std::string calls = dir.file("cmake.calls");
  ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
  writeFile(dir.file("bin/cmake"),
            "#!/bin/sh\necho \"$*\" >>'" + calls + "'\necho 'no compiler here' >&2\nexit 1\n");
  ASSERT_EQ(::chmod(dir.file("bin/cmake").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  ScopedVariable stubFirst("PATH", dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  ScopedVariable noLoader("K731_DEMO_LOADER", std::nullopt);
  ScopedVariable noSimulator("K731_DEMO_SIMULATOR", std::nullopt);
  startDemo({});
  EXPECT_TRUE(demo->exitsWith(3)) << demo->errorOutput();
  EXPECT_EQ(readFile(calls), "--preset default\n") << "the build stops at its first failure";
  const std::string& said = demo->errorOutput();
  EXPECT_NE(said.find("Building the loader and the simulated controller"), std::string::npos)
      << said;
  EXPECT_NE(said.find("no compiler here"), std::string::npos) << "the build's messages: " << said;
  EXPECT_NE(said.find("demo: the build failed"), std::string::npos) << said;
  EXPECT_FALSE(demo->screen().contains("Then press any key to continue"));
}

TEST_F(DemoTest, GivenProgramsMayBeNamedFromTheCallersDirectory) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  ASSERT_EQ(::symlink(K731_LOADER_PATH, dir.file("loader").c_str()), 0);
  ASSERT_EQ(::symlink(K731_SIM_PATH, dir.file("sim").c_str()), 0);
  ScopedVariable givenLoader("K731_DEMO_LOADER", "./loader");
  ScopedVariable givenSimulator("K731_DEMO_SIMULATOR", "sim");
  startDemo({"--no-pacing"});
  ASSERT_NO_FATAL_FAILURE(runOneCycle("- Verify OK"));
  EXPECT_TRUE(demo->exitsWith(0)) << demo->errorOutput();
}

// Both programs or neither, and each one there: a wrong name is said before anything runs.
TEST_F(DemoTest, GivenProgramsMustBothBeThere) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  struct Case {
    std::optional<std::string> loader, simulator;
    const char* message;
  };
  const Case cases[] = {
      {K731_LOADER_PATH, std::nullopt, "K731_DEMO_SIMULATOR is not set"},
      {std::nullopt, K731_SIM_PATH, "K731_DEMO_LOADER is not set"},
      {dir.file("no-such-loader"), K731_SIM_PATH, "K731_DEMO_LOADER names no program"},
      {K731_LOADER_PATH, dir.file("no-such-sim"), "K731_DEMO_SIMULATOR names no program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScopedVariable givenLoader("K731_DEMO_LOADER", c.loader);
    ScopedVariable givenSimulator("K731_DEMO_SIMULATOR", c.simulator);
    startDemo({});
    EXPECT_TRUE(demo->exitsWith(3)) << demo->errorOutput();
    EXPECT_NE(demo->errorOutput().find(c.message), std::string::npos) << demo->errorOutput();
    EXPECT_EQ(demo->errorOutput().find("Building"), std::string::npos) << demo->errorOutput();
  }
}

TEST_F(DemoTest, HelpExplainsTheKeysBeforeTheSimulatorOptions) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  startDemo({"--help"});
  EXPECT_TRUE(demo->exitsWith(0, 60s)) << demo->errorOutput();
  const std::string& text = demo->output();
  for (const char* expected : {"any key", "1 or 2, then Enter", "q quits", "--stuck 1011",
                               "--keep", "-- OPTION", "--memory-fill"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
  }
  const auto keys = text.find("any key");
  const auto simulatorOptions = text.find("Usage: k731-sim");
  ASSERT_NE(simulatorOptions, std::string::npos) << text;
  EXPECT_LT(keys, simulatorOptions) << "the demo first, then the simulator's options";
  EXPECT_EQ(demo->errorOutput().find("Building"), std::string::npos)
      << "the help answers without building: " << demo->errorOutput();
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;  ///< in the standard error
};
void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }

class DemoRefusalTest : public DemoTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(DemoRefusalTest, BadOptionExitsTwoAtOnceBeforeAnyScreen) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  startDemo(GetParam().arguments);
  EXPECT_TRUE(demo->exitsWith(2)) << demo->errorOutput();
  EXPECT_FALSE(demo->screen().contains("Then press any key to continue"));
  EXPECT_NE(demo->errorOutput().find(GetParam().message), std::string::npos)
      << demo->errorOutput();
  EXPECT_TRUE(sessionEmpties());
}

INSTANTIATE_TEST_SUITE_P(
    Options, DemoRefusalTest,
    ::testing::Values(
        RefusedCase{"UnknownSimulatorOption", {"--no-such-option"}, "k731-sim: unknown option"},
        RefusedCase{"BadSimulatorValue", {"--stuck", "zz"}, "k731-sim: --stuck"},
        // The loader refuses it itself, and its status is the demo's.
        RefusedCase{"UnknownLoaderOption", {"--", "--no-such-option"}, "k731-loader:"},
        RefusedCase{"LoaderPort", {"--", "--port", "/dev/null"}, "leave out --port"}),
    [](const ::testing::TestParamInfo<RefusedCase>& test) { return std::string(test.param.name); });

TEST_F(DemoTest, OptionsAfterDashDashReachTheLoaderWithFileNamesOfTheCallersDirectory) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  startDemo({"--no-pacing", "--log", "sim.log", "--", "--trace", "line.trace"});
  ASSERT_NO_FATAL_FAILURE(runOneCycle("- Verify OK"));
  EXPECT_TRUE(demo->exitsWith(0));
  EXPECT_FALSE(readFile(dir.file("line.trace")).empty()) << "the loader's trace";
  EXPECT_FALSE(readFile(dir.file("sim.log")).empty()) << "the simulator's log";
}

struct KeptCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> keptFiles;
};
void PrintTo(const KeptCase& row, std::ostream* out) { *out << row.name; }

class DemoKeepsTest : public DemoTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(DemoKeepsTest, LastReportIsWhereTheDemoSaid) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  std::vector<std::string> arguments = {"--no-pacing", "--stuck", "1011"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  startDemo(arguments);
  ASSERT_NO_FATAL_FAILURE(runOneCycle("- Verify Failed"));
  ASSERT_TRUE(demo->waitExit());
  const std::string kept = keptDirectory();
  ASSERT_EQ(kept.rfind(dir.path() + "/", 0), 0u) << "under TMPDIR: " << demo->output();
  for (const std::string& name : GetParam().keptFiles) {
    EXPECT_TRUE(fileExists(kept + "/" + name)) << name;
  }
  EXPECT_EQ(transferRecords(readFile(kept + "/transfer.txt")).size(), 154u);
  const std::string report = readFile(kept + "/verif.tmp");
  EXPECT_NE(report.find(countLine(1)), std::string::npos) << "the stuck byte's difference:\n"
                                                          << report;
}

INSTANTIATE_TEST_SUITE_P(
    Places, DemoKeepsTest,
    ::testing::Values(KeptCase{"ReportAndTransferFile", {}, {"transfer.txt", "verif.tmp"}},
                      KeptCase{"WholeWorkingDirectory",
                               {"--keep"},
                               {"transfer.txt", "verif.tmp", "518244.txt", "2207K4B.txt"}}),
    [](const ::testing::TestParamInfo<KeptCase>& test) { return std::string(test.param.name); });

/// The processes of a session, its leader left out, whose command line holds `text`.
std::vector<pid_t> sessionMembersRunning(pid_t session, std::string_view text) {
  std::vector<pid_t> found;
  for (pid_t member : processesInSession(session)) {
    if (member == session) continue;  // the shell that holds the command
    std::string line = readFile("/proc/" + std::to_string(member) + "/cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.find(text) != std::string::npos) found.push_back(member);
  }
  return found;
}

TEST_F(DemoTest, TerminatedDemoTakesTheLoaderAndTheSimulatorWithIt) {
  K731_SKIP_ON_WINDOWS("the demo script runs the Linux program");
  // Started from a shell that outlives it, as at a prompt: the demo does not lead the
  // session, so its end hangs up nobody and it must end the loader itself.
  demo = std::make_unique<Loader>(
      dir, "/bin/sh",
      std::vector<std::string>{"-c", "\"$0\"; echo \"demo ended $?\"; sleep 20",
                               std::string(K731_SOURCE_DIR) + "/scripts/demo"},
      dir.path());
  ASSERT_TRUE(demo->shows("Then press any key to continue", 240s)) << "build or start of the demo";
  const std::vector<pid_t> script = sessionMembersRunning(demo->pid(), "scripts/demo");
  ASSERT_EQ(script.size(), 1u);
  ::kill(script.front(), SIGTERM);
  ASSERT_TRUE(demo->shows("demo ended 143"));
  const SteadyTime deadline = deadlineIn(kHangGuard);
  while (!sessionMembersRunning(demo->pid(), "k731-").empty() && now() < deadline) {
    demo->watchUntil(deadlineIn(50ms));
  }
  EXPECT_TRUE(sessionMembersRunning(demo->pid(), "k731-").empty())
      << "the loader or the simulator outlived the demo";
}

}  // namespace
}  // namespace k731e2e
