// The Windows build's k731-loader.exe under wine: a whole loading cycle against the
// simulated controller with the screens, wire bytes and files of the Linux build, the
// faults, the port names and the ends of a run from the console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace k731e2e {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string wineMasked() { return std::string(K731_SOURCE_DIR) + "/scripts/wine-masked"; }

constexpr std::string_view kIdentityRow = "Actual Parameter Listing Code:  518244";

/// The usual test with the loader swapped for the Windows one: wine-masked runs the exe
/// with COM1 (or the named port) mapped to the simulator's pty.
class WindowsLoaderTest : public SimulatedControllerTest {
 protected:
  void SetUp() override {
    exe_ = environmentValue("K731_WINDOWS_LOADER");
    wineDir_ = environmentValue("K731_WINE_DIR");
    ASSERT_FALSE(exe_.empty() || wineDir_.empty())
        << "K731_WINDOWS_LOADER and K731_WINE_DIR are not set: run these through the Windows "
           "build's CTest (cmake --workflow --preset windows)";
  }

  /// The simulator with `simulatorOptions`, and the exe with COM`port` mapped to it.
  void startWindows(std::vector<std::string> simulatorOptions, std::vector<std::string> arguments = {},
                    int port = 1, Keyboard keyboard = Keyboard::kTerminal) {
    sim = std::make_unique<Simulator>(dir, std::move(simulatorOptions));
    ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
    loader = std::make_unique<Loader>(dir, wineMasked(), wineArguments(port, std::move(arguments)),
                                      dir.work(), keyboard);
  }

  std::vector<std::string> wineArguments(int port, std::vector<std::string> arguments) const {
    std::vector<std::string> words = {"--dir", wineDir_, "--port",
                                      "COM" + std::to_string(port) + "=" + sim->device(), exe_};
    for (std::string& argument : arguments) words.push_back(std::move(argument));
    return words;
  }

  /// Runs the exe without a controller to its end, which must come with
  /// `expectedStatus`; its last screen and its standard error.
  std::pair<Screen, std::string> runToTheEnd(std::vector<std::string> arguments, int expectedStatus) {
    std::vector<std::string> words = {"--dir", wineDir_, exe_};
    for (std::string& argument : arguments) words.push_back(std::move(argument));
    Loader program(dir, wineMasked(), std::move(words), dir.work());
    EXPECT_TRUE(program.exitsWith(expectedStatus, 30s));
    return {program.screen(), program.errorOutput()};
  }

  std::string exe_;
  std::string wineDir_;
};

/// Every cell of rows 1 to 24, glyph and colours, the same on both screens.
::testing::AssertionResult sameScreens(const Screen& windows, const Screen& linux) {
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const ScreenCell& a = windows.cell(row, column);
      const ScreenCell& b = linux.cell(row, column);
      if (a.glyph != b.glyph || a.foreground != b.foreground || a.background != b.background) {
        return ::testing::AssertionFailure() << "cell " << row << "," << column << " differs; Windows:\n"
                                             << windows.dump() << "Linux:\n" << linux.dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

/// The Linux loader of this build through the same cycle, for its screen, files and wire.
struct LinuxRun : SimulatedControllerTest {
  void TestBody() override {}
  using SimulatedControllerTest::answerModel;
  using SimulatedControllerTest::finishedLog;
  using SimulatedControllerTest::loader;
  using SimulatedControllerTest::passConnectScreen;
  using SimulatedControllerTest::reportText;
  using SimulatedControllerTest::start;
  using SimulatedControllerTest::transferText;
};

TEST_F(WindowsLoaderTest, AWholeCycleVerifiesWithTheScreensFilesAndWireOfTheLinuxBuild) {
  ASSERT_NO_FATAL_FAILURE(startWindows({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion, 60s));
  ASSERT_TRUE(loader->shows("- Verify OK", 1s));

  LinuxRun linux;
  ASSERT_NO_FATAL_FAILURE(linux.start({}));
  ASSERT_TRUE(linux.passConnectScreen());
  ASSERT_TRUE(linux.answerModel("1"));
  ASSERT_TRUE(linux.loader->shows(kQuitQuestion, 60s));

  EXPECT_TRUE(sameScreens(loader->screen(), linux.loader->screen()));
  ASSERT_FALSE(linux.transferText().empty());
  EXPECT_EQ(linux.transferText(), transferText()) << "transfer.txt";
  EXPECT_EQ(linux.reportText(), reportText()) << "verif.tmp";
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
  linux.loader->type("q");
  EXPECT_TRUE(linux.loader->exitsWith(0));
  const SimLog windowsLine = finishedLog();
  const SimLog linuxLine = linux.finishedLog();
  EXPECT_EQ(linuxLine.bytesFromLoader(), windowsLine.bytesFromLoader()) << "the bytes on the line";
  EXPECT_EQ(linuxLine.count("commands"), windowsLine.count("commands"));
}

TEST_F(WindowsLoaderTest, AMissingListingGivesBox53AndAKeyStartsTheCycleAgain) {
  ASSERT_EQ(0, ::unlink(dir.workFile("518244.txt").c_str()));
  ASSERT_NO_FATAL_FAILURE(startWindows({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->type("x");
  // The port was closed with the box and is opened again: the identity is read anew.
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows("Electrical Modification Level:"));
  loader->pressCtrlC();
  EXPECT_TRUE(loader->exitsWith(130));
  EXPECT_EQ(12, finishedLog().count("frames")) << "two identity readouts";
}

TEST_F(WindowsLoaderTest, AControllerSilentInMonitorModeGivesBox24) {
  ASSERT_NO_FATAL_FAILURE(startWindows({"--monitor-silence-after", "50"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 24, "    Error not identified", 20s));
}

// Ctrl-C reaches the console's control handler (wine's console puts the pty in raw
// mode and turns the byte into the event): the run ends with every channel closed and
// the console given back, the cursor shown on row 25.
TEST_F(WindowsLoaderTest, CtrlCEndsTheRunWithStatus130AndTheConsoleGivenBack) {
  ASSERT_NO_FATAL_FAILURE(startWindows({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  loader->pressCtrlC();
  EXPECT_TRUE(loader->exitsWith(130));
  EXPECT_TRUE(loader->screen().contains(kModelPrompt)) << "the last screen stays";
  EXPECT_EQ(25, loader->screen().cursorRow());
  EXPECT_EQ(1, loader->screen().cursorColumn());
  EXPECT_TRUE(loader->screen().cursorVisible());
}

TEST_F(WindowsLoaderTest, KeysFromAPipeWorkAndTheirEndEndsTheRunWithStatus1) {
  ASSERT_NO_FATAL_FAILURE(startWindows({}, {}, 1, Keyboard::kPipe));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  loader->type("x");
  ASSERT_TRUE(answerModel("2"));
  ASSERT_TRUE(loader->shows(kQuitQuestion, 60s));
  ASSERT_TRUE(loader->shows("- Verify OK", 1s));
  loader->closeKeyboard();
  EXPECT_TRUE(loader->exitsWith(1));
}

// --records on Windows: an earlier cycles.csv moved aside whole (said on standard
// error), a bench cycle's row under the new header with its copies beside it, and a row
// a script left without its line end kept as it is, the next row below it.
TEST_F(WindowsLoaderTest, ServiceRecordsKeepEveryRowAndMoveAnEarlierFileAside) {
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  const std::string earlier = "start,end,port\r\nan earlier row\r\n";
  writeFile(records + "/cycles.csv", earlier);
  const std::vector<std::string> bench = {"--records", "Z:" + records, "--model", "1", "--once"};
  ASSERT_NO_FATAL_FAILURE(startWindows({}, bench, 1, Keyboard::kPipe));
  ASSERT_TRUE(loader->exitsWith(0, 60s));
  std::string said;
  EXPECT_TRUE(unwrappedErrorLines(loader->errorOutput(), said));
  EXPECT_NE(std::string::npos, said.find("moved aside whole to")) << loader->errorOutput();
  EXPECT_EQ(earlier, readFile(records + "/cycles-1.csv"));

  const std::string first = readFile(records + "/cycles.csv");
  const std::optional<std::vector<std::string>> lines = crlfLines(first);
  ASSERT_TRUE(lines && lines->size() == 2) << first;
  EXPECT_EQ(0u, (*lines)[0].rfind("start,end,port,listing_code,", 0));
  EXPECT_NE(std::string::npos, (*lines)[1].find(",518244,SN01234567,")) << (*lines)[1];
  EXPECT_NE(std::string::npos, (*lines)[1].find(",154,0,verify-ok,,")) << (*lines)[1];
  // The report's copy, before the workstation and the (empty) cause.
  const std::string& row = (*lines)[1];
  const std::size_t copyEnd = row.rfind(".verif.txt,") + 10;
  const std::size_t copyStart = row.rfind(',', copyEnd - 1) + 1;
  const std::string reportCopy = row.substr(copyStart, copyEnd - copyStart);
  EXPECT_EQ(reportText(), readFile(records + "/" + reportCopy)) << reportCopy;

  writeFile(records + "/cycles.csv", first + "a script's row");
  ASSERT_NO_FATAL_FAILURE(startWindows({}, bench, 1, Keyboard::kPipe));
  ASSERT_TRUE(loader->exitsWith(0, 60s));
  const std::string second = readFile(records + "/cycles.csv");
  EXPECT_EQ(0u, second.rfind(first + "a script's row\r\n", 0)) << second;
  const std::string added = second.substr(first.size());
  EXPECT_EQ(2, std::count(added.begin(), added.end(), '\n')) << "the script's row, one below it";
}

// Ctrl-C while the values are read back: the row says the cycle was interrupted, and
// the transfer file and the report written so far are kept beside it, as the working
// directory holds them after the end.
TEST_F(WindowsLoaderTest, CtrlCDuringTheVerificationKeepsTheCopiesOfTheCycle) {
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  sim = std::make_unique<Simulator>(dir, std::vector<std::string>{}, /*paced=*/true);
  ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
  loader = std::make_unique<Loader>(dir, wineMasked(), wineArguments(1, {"--records", "Z:" + records}),
                                    dir.work(), Keyboard::kTerminal);
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verifying Parameter Listin on controller", kPacedCycleGuard));
  loader->pressCtrlC();
  ASSERT_TRUE(loader->exitsWith(130));

  const std::optional<std::vector<std::string>> lines = crlfLines(readFile(records + "/cycles.csv"));
  ASSERT_TRUE(lines && lines->size() == 2)
      << readFile(records + "/cycles.csv") << loader->errorOutput() << loader->screen().dump();
  const std::string& row = (*lines)[1];
  EXPECT_NE(std::string::npos, row.find(",154,,interrupted,")) << row;
  EXPECT_EQ(std::string::npos, row.find(",error ")) << "a copy failed: " << row;
  const std::string transferCopy = "-SN01234567.transfer.txt";
  const std::string reportCopy = "-SN01234567.verif.txt";
  std::string keptTransfer;
  std::string keptReport;
  for (const auto& entry : std::filesystem::directory_iterator(records)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(transferCopy)) keptTransfer = name;
    if (name.ends_with(reportCopy)) keptReport = name;
  }
  ASSERT_FALSE(keptTransfer.empty() || keptReport.empty()) << row;
  EXPECT_NE(std::string::npos, row.find("," + keptTransfer + ",")) << row;
  EXPECT_NE(std::string::npos, row.find(keptReport)) << row;
  EXPECT_EQ(transferText(), readFile(records + "/" + keptTransfer));
  EXPECT_EQ(reportText(), readFile(records + "/" + keptReport));
}

// Standard output a file is no console for the screens: refused at the start (2)
// without --once, as on POSIX, not drawn into the file.
TEST_F(WindowsLoaderTest, AFileAsStandardOutputIsRefusedForTheScreens) {
  const std::string screens = (std::filesystem::path(dir.work()) / "screens.txt").string();
  Loader program(dir, "/bin/sh",
                 {"-c", "exec \"$@\" >\"$0\"", screens, wineMasked(), "--dir", wineDir_, exe_,
                  "--port", "COM1"},
                 dir.work());
  EXPECT_TRUE(program.exitsWith(2, 30s));
  EXPECT_NE(std::string::npos, program.errorOutput().find("standard output: not a terminal"))
      << program.errorOutput();
}

TEST_F(WindowsLoaderTest, PortsAreNamedAsWindowsNamesThem) {
  // COM12 takes the device namespace form; a port the registry does not list is refused.
  ASSERT_NO_FATAL_FAILURE(startWindows({}, {"--port", "\\\\.\\COM12"}, 12));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kIdentityRow));
  loader->pressCtrlC();
  EXPECT_TRUE(loader->exitsWith(130));

  const auto [listing, listingErrors] = runToTheEnd({"--list-ports"}, 0);
  const auto first = listing.find("COM1");
  const auto tenth = listing.find("COM10");
  ASSERT_TRUE(first && tenth) << listing.dump();
  EXPECT_EQ(first->first + 9, tenth->first) << "COM2 to COM9 between them:\n" << listing.dump();
  // A wrong command line: its one line and the pointer to --help, whose usage names
  // the first serial port as Windows has it.
  const auto [usageScreen, usageErrors] = runToTheEnd({"--port"}, 2);
  EXPECT_NE(std::string::npos, usageErrors.find("k731-loader: --port: needs a value")) << usageErrors;
  EXPECT_NE(std::string::npos, usageErrors.find("Try 'k731-loader --help' for more information."))
      << usageErrors;
  Loader help(dir, wineMasked(), {"--dir", wineDir_, exe_, "--help"}, dir.work());
  EXPECT_TRUE(help.exitsWith(0, 30s));
  EXPECT_NE(std::string::npos, help.output().find("instead of COM1;")) << help.output();
  const auto [refusal, refusalErrors] = runToTheEnd({"--port", "COM17"}, 2);
  EXPECT_NE(std::string::npos, refusalErrors.find("--port COM17: no such serial port")) << refusalErrors;
}

}  // namespace
}  // namespace k731e2e
