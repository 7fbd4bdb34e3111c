// The real loader with its standard output no terminal: a test bench's file or pipe
// gets the screens' texts as plain lines, and a run that needs the screens is refused
// before any of them, as is a terminal that cannot address its cursor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

// What a run with its standard output in a file leaves there and on standard error.
struct PlainRun {
  ExitStatus status;
  std::string output;
  std::string errors;
};

// Runs the loader with standard output to a file, standard input /dev/null and
// standard error to a file, as a script that no terminal started runs it.
PlainRun runToFile(const TempDir& dir, std::vector<std::string> arguments,
                   std::vector<std::string> environment = {},
                   std::optional<std::uint64_t> fileSizeLimit = std::nullopt) {
  static int runs = 0;
  const std::string outputPath = dir.file("screen-" + std::to_string(++runs) + ".log");
  const std::string errorPath = dir.file("cause-" + std::to_string(runs) + ".log");
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int error = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildSetup setup;
  setup.arguments = {loaderPath()};
  setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
  setup.workingDirectory = dir.work();
  setup.standardOutput = output;
  setup.standardError = error;
  setup.withoutTerminal = true;
  setup.environment = {"NO_COLOR=", "K731_PORT="};
  setup.environment.insert(setup.environment.end(), environment.begin(), environment.end());
  setup.fileSizeLimit = fileSizeLimit;
  ChildProcess loader(setup);
  ::close(output);
  ::close(error);
  std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
  if (!status) status = loader.kill();
  return PlainRun{*status, readFile(outputPath), readFile(errorPath)};
}

std::string dots(int count) { return std::string(static_cast<std::size_t>(count), '.'); }

// The screens of one verified cycle as lines: the title where the screen centres it,
// each identity value beside its label, the menu with --model's answer, every record's
// dot on its step's line, the verdict and the closing advice, each whole. TERM plays no
// part: there is no terminal to address.
TEST(PlainOutputTest, AVerifiedCycleReadsAsItsScreenLineByLine) {
  TempDir dir;
  dir.copyExamples();
  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  const PlainRun run = runToFile(dir, {"--port", sim.device(), "--model", "1", "--once"},
                                 {"TERM=dumb"});
  EXPECT_TRUE(run.status.exited && run.status.code == 0) << describe(run.status) << run.errors;
  EXPECT_EQ("", run.errors);
  const std::string expected =
      std::string(22, ' ') + "- K731 Parameter Loader -\n"
      "- READING CONTROLLER INFORMATION:\n"
      "  Actual Parameter Listing Code:  518244\n"
      "  Controller Serial Number:       SN0123\n"
      "  Parameter Structure CRC:        1A2F\n"
      "  VREF setting:                   100\n"
      "  VE setting:                     120\n"
      "  Electrical Modification Level:  EM02.0\n"
      "\n"
      "Which File Parameter would you like to load for?\n"
      "[1] MX40\n"
      "[2] MX180\n"
      "Please, input the choice number ? 1\n"
      "- Putting the controller in Serial Mode\n"
      "- Putting the controller in Monitor Mode\n"
      "- Loading Parameter Listing on the Controller\n" +
      dots(154) + "\n"
      "- Verifying Parameter Listin on controller\n" +
      dots(154) + "\n"
      "- Verify OK\n"
      " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE THE "
      "UPDATING LEVEL. SWITCH OFF THE CONTROLLER\n";
  EXPECT_EQ(expected, run.output);
}

// An identification's standard output is its identity line and nothing else, for a
// script to take whole; with no terminal the screens go nowhere.
TEST(PlainOutputTest, AnIdentificationWritesItsIdentityLineAlone) {
  TempDir dir;
  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  const PlainRun run = runToFile(dir, {"--port", sim.device(), "--identify", "--once"});
  EXPECT_TRUE(run.status.exited && run.status.code == 0) << describe(run.status) << run.errors;
  EXPECT_EQ("listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
            "modification_level=EM02.05-A1 vref=100 ve=120 port=" + sim.device() + "\n",
            run.output);
  EXPECT_EQ("", run.errors);
}

// The identity line is what a script runs an identification for: one that cannot be
// written is a failure of the run with its cause.
TEST(PlainOutputTest, AnIdentityLineThatCannotBeWrittenEndsWithStatus3) {
  K731_SKIP_ON_WINDOWS("a file size limit that fails one chosen write is a POSIX one");
  TempDir dir;
  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  const std::vector<std::string> arguments = {"--port", sim.device(), "--identify", "--once"};
  const PlainRun whole = runToFile(dir, arguments);
  ASSERT_TRUE(whole.status.exited && whole.status.code == 0) << describe(whole.status) << whole.errors;
  ASSERT_EQ("listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
            "modification_level=EM02.05-A1 vref=100 ve=120 port=" + sim.device() + "\n",
            whole.output);
  // The line does not fit whole (standard error's cause does, in its own file).
  const std::size_t fits = 60;
  ASSERT_LT(fits, whole.output.size());
  const PlainRun cut = runToFile(dir, arguments, {}, fits);
  EXPECT_TRUE(cut.status.exited && cut.status.code == 3) << describe(cut.status) << cut.errors;
  EXPECT_TRUE(whole.output.starts_with(cut.output)) << cut.output;
  EXPECT_EQ("k731-loader: standard output: File too large\n", cut.errors);
}

// Refused before any screen and before a byte on the line: screens that would go where
// nobody sees them, and a terminal that cannot show them.
TEST(PlainOutputTest, ScreensWithoutATerminalOrOnADumbOneAreRefusedAtTheStart) {
  K731_SKIP_ON_WINDOWS(
      "TERM and the kind of standard output are judged by the POSIX program; the Windows program always draws on its console");
  TempDir dir;
  dir.copyExamples();
  PseudoTerminal port;
  struct ToFile {
    const char* name;
    std::vector<std::string> arguments;
    std::string errors;
  };
  const ToFile toFile[] = {
      {"a cycle at the keyboard", {},
       "k731-loader: standard output: not a terminal; the screens need one (use --once for "
       "plain lines)\n"},
      {"an identification at the keyboard, with no terminal", {"--identify"},
       "k731-loader: terminal: none for the screens (use --once to identify without them)\n"},
  };
  for (const ToFile& c : toFile) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--port", port.slavePath()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const PlainRun run = runToFile(dir, arguments, {"TERM=xterm"});
    EXPECT_EQ(2, run.status.code) << describe(run.status);
    std::string errors;
    EXPECT_TRUE(unwrappedErrorLines(run.errors, errors));
    EXPECT_EQ(c.errors, errors);
    EXPECT_EQ("", run.output);
  }
  struct OnTerminal {
    const char* name;
    std::string term;
    std::string errors;
  };
  const OnTerminal terminals[] = {
      {"TERM unset", "TERM=",
       "k731-loader: terminal: TERM is not set; the screens need cursor addressing\n"},
      {"TERM dumb", "TERM=dumb",
       "k731-loader: terminal: TERM is dumb; the screens need cursor addressing\n"},
  };
  for (const OnTerminal& c : terminals) {
    SCOPED_TRACE(c.name);
    Loader loader(dir, {"--port", port.slavePath(), "--model", "1", "--once"}, Keyboard::kTerminal,
                  {c.term});
    EXPECT_TRUE(loader.exitsWith(2));
    EXPECT_EQ(c.errors, loader.errorOutput());
    EXPECT_EQ("", loader.output()) << "no screen, not even a clear";
  }
  EXPECT_EQ("", readBytes(port.master(), 1, deadlineIn(50ms))) << "nothing on the port";
}

}  // namespace
}  // namespace k731e2e
