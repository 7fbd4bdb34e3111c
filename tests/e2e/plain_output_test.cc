// The real loader with its standard output no terminal: a test bench's file or pipe
// gets the screens' texts as plain lines, and a run that needs the screens is refused
// before any of them, as is a terminal that cannot address its cursor.
#include <fcntl.h>
#include <unistd.h>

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
// standard error to a file, as a script runs it.
PlainRun runToFile(const TempDir& dir, std::vector<std::string> arguments,
                   std::vector<std::string> environment = {}) {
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
  setup.environment = {"NO_COLOR=", "K731_PORT="};
  setup.environment.insert(setup.environment.end(), environment.begin(), environment.end());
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

// The identity line is the last line, after the screen's, for a script to take.
TEST(PlainOutputTest, AnIdentificationEndsWithItsIdentityLineAfterTheScreensLines) {
  TempDir dir;
  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  const PlainRun run = runToFile(dir, {"--port", sim.device(), "--identify", "--once"});
  EXPECT_TRUE(run.status.exited && run.status.code == 0) << describe(run.status) << run.errors;
  const std::string identity =
      "listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
      "modification_level=EM02.05-A1 vref=100 ve=120 port=" + sim.device() + "\n";
  EXPECT_TRUE(run.output.ends_with("  Electrical Modification Level:  EM02.0\n\n" + identity))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find('\x1b'));
}

// Refused before any screen and before a byte on the line: screens that would go where
// nobody sees them, and a terminal that cannot show them.
TEST(PlainOutputTest, ScreensWithoutATerminalOrOnADumbOneAreRefusedAtTheStart) {
  K731_SKIP_ON_WINDOWS(
      "TERM and the kind of standard output are judged by the POSIX program; the Windows program always draws on its console");
  TempDir dir;
  dir.copyExamples();
  PseudoTerminal port;
  const std::string noTerminal =
      "k731-loader: standard output: not a terminal; the screens need one (use --once for "
      "plain lines)\n";
  struct ToFile {
    const char* name;
    std::vector<std::string> arguments;
  };
  for (const ToFile& c : {ToFile{"a cycle at the keyboard", {}},
                          ToFile{"an identification at the keyboard", {"--identify"}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--port", port.slavePath()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const PlainRun run = runToFile(dir, arguments, {"TERM=xterm"});
    EXPECT_EQ(2, run.status.code) << describe(run.status);
    std::string errors;
    EXPECT_TRUE(unwrappedErrorLines(run.errors, errors));
    EXPECT_EQ(noTerminal, errors);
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
