// The real loader when what it writes fails under it: a reader that goes away while the
// controller is being loaded, and a file past the workstation's size limit. Neither
// leaves a controller part-written, a cycle without its row, a temporary file or a raw
// terminal behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* entries = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
  }
  return names;
}

// A test bench's lines as the loader writes them to a file for `arguments`: where the
// loading step's dots begin.
std::string benchLines(const TempDir& dir, const std::vector<std::string>& arguments) {
  const std::string path = dir.file("bench.log");
  const int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildSetup setup;
  setup.arguments = {loaderPath()};
  setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
  setup.workingDirectory = dir.work();
  setup.standardOutput = output;
  setup.withoutTerminal = true;
  setup.environment = {"K731_PORT="};
  ChildProcess loader(setup);
  ::close(output);
  const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
  EXPECT_TRUE(status && status->exited && status->code == 0) << (status ? describe(*status) : "");
  return readFile(path);
}

// Waits, bounded only against a hang, until the pipe holds `count` bytes: the loader has
// written what fits and waits for room. A state that lasts, so no look can miss it.
bool waitUntilPipeHolds(int readEnd, int count, ChildProcess& loader) {
  const SteadyTime deadline = deadlineIn(kHangGuard);
  for (;;) {
    int held = 0;
    if (::ioctl(readEnd, FIONREAD, &held) == 0 && held == count) return true;
    if (now() >= deadline || loader.hasEnded()) return false;
    pollfd ended{loader.endedFd(), POLLIN, 0};
    ::poll(&ended, 1, 10);
  }
}

// What a test bench writes up to and including the `dots`-th dot of its loading step, as
// a whole run to a file shows it; empty when that run did not show them.
std::string linesThroughLoadingDots(const TempDir& dir, std::size_t dots) {
  Simulator sim(dir, {});
  EXPECT_FALSE(sim.device().empty()) << sim.errorOutput();
  const std::string records = dir.file("first-records");
  ::mkdir(records.c_str(), 0755);
  const std::string lines =
      benchLines(dir, {"--port", sim.device(), "--model", "1", "--once", "--records", records});
  const std::string step = "- Loading Parameter Listing on the Controller\n";
  const std::size_t at = lines.find(step);
  if (at == std::string::npos) return {};
  const std::size_t through = at + step.size() + dots;
  return lines.substr(through - dots, dots) == std::string(dots, '.') ? lines.substr(0, through)
                                                                      : std::string();
}

// An output that fails after 50 dots of the loading, each case at exactly that byte: a
// reader that goes away (the pipe filled by the test so that exactly the lines up to the
// 50th dot fit; the loader waits at the 51st until the reader goes), and a log on a full
// disk (a tmpfs of one page, the log filled so that the 51st dot finds no room). The
// cycle runs on unseen to its verdict: the controller is loaded whole, the row and the
// copies are kept, and the status says that the output failed.
TEST(OutputFailuresTest, AnOutputThatFailsMidLoadLeavesTheCycleToItsVerdictAndItsRow) {
  K731_SKIP_ON_WINDOWS("the pipe's size, SIGPIPE and the tmpfs are the POSIX program's");
  constexpr std::size_t kDots = 50;
  constexpr int kPage = 4096;
  TempDir dir;
  dir.copyExamples();
  const std::string fitting = linesThroughLoadingDots(dir, kDots);
  ASSERT_FALSE(fitting.empty());
  ASSERT_LT(fitting.size(), static_cast<std::size_t>(kPage));
  const std::string filler(kPage - fitting.size(), 'x');
  struct Case {
    const char* name;
    bool pipe;  ///< else a log file on a full disk
    std::string cause;
  };
  const Case cases[] = {
      {"a reader gone", true, "standard output: Broken pipe"},
      {"a full disk under the log", false, "standard output: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string records = dir.file(std::string("records-") + (c.pipe ? "pipe" : "log"));
    ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
    const std::string logs = dir.file(std::string("logs-") + (c.pipe ? "pipe" : "log"));
    ASSERT_EQ(0, ::mkdir(logs.c_str(), 0755));
    std::unique_ptr<TmpfsMount> small;
    int output[2] = {-1, -1};  // the end the test holds, the loader's
    if (c.pipe) {
      ASSERT_EQ(0, ::pipe2(output, O_CLOEXEC));
      ASSERT_EQ(kPage, ::fcntl(output[1], F_SETPIPE_SZ, kPage));
    } else {
      small = std::make_unique<TmpfsMount>(logs, "size=" + std::to_string(kPage));
      if (!small->mounted()) GTEST_SKIP() << "no tmpfs: " << small->problem();
      writeFile(logs + "/screen.log", "");
      output[1] = ::open((logs + "/screen.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_GE(output[1], 0);
    }
    ASSERT_EQ(static_cast<ssize_t>(filler.size()), ::write(output[1], filler.data(), filler.size()));

    Simulator sim(dir, {});
    ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
    const std::string errorPath = dir.file("loader.err");
    ChildSetup setup;
    setup.arguments = {loaderPath(), "--port", sim.device(), "--model", "1", "--once",
                       "--records", records};
    setup.workingDirectory = dir.work();
    setup.standardOutput = output[1];
    setup.standardError =
        ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    setup.withoutTerminal = true;
    setup.environment = {"K731_PORT="};
    ChildProcess loader(setup);
    ::close(output[1]);
    ::close(setup.standardError);
    if (c.pipe) {
      ASSERT_TRUE(waitUntilPipeHolds(output[0], kPage, loader)) << readFile(errorPath);
      ::close(output[0]);  // the reader goes
    }

    const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited && status->code == 3) << describe(*status);
    EXPECT_EQ("k731-loader: fatal: " + c.cause + "\n"
              "k731-loader: the cycle ran on unseen; its verdict is in the records row\n",
              readFile(errorPath));
    const std::string rows = readFile(records + "/cycles.csv");
    EXPECT_NE(std::string::npos, rows.find(",154,0,verify-ok,")) << rows;
    EXPECT_EQ(3u, namesIn(records).size()) << "the row, the transfer file's and the report's copies";
    if (!c.pipe) {
      EXPECT_EQ(filler + fitting, readFile(logs + "/screen.log")) << "nothing after the 50th dot";
    }
    sim.stop();
    EXPECT_EQ(totalBytes(sampleRecords()), sim.log().count("e")) << "the whole listing was loaded";
  }
}

// A file size limit (ulimit -f) that the transfer file fits in and the backup does not:
// the backup's write fails with EFBIG rather than killing the loader, the cycle ends in
// the box of a full disk (status 7 on a test bench), its temporary file is gone, nothing
// is loaded and the terminal has its own modes back.
TEST(OutputFailuresTest, ABackupPastTheFileSizeLimitEndsInItsBoxWithNothingLeft) {
  K731_SKIP_ON_WINDOWS("RLIMIT_FSIZE and SIGXFSZ are the POSIX program's");
  TempDir dir;
  dir.copyExamples();
  const std::string backups = dir.file("backups");
  ASSERT_EQ(0, ::mkdir(backups.c_str(), 0755));
  // A memory of 7F bytes reads back as values longer than the listing's own (4265 bytes
  // of backup against 4131 of transfer file), so the limit lets the one through alone.
  Simulator sim(dir, {"--memory-fill", "7F"});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  const std::uint64_t limit = expectedTransfer("518244.txt", IdentityTexts{}).size();
  Loader loader(dir, {"--port", sim.device(), "--model", "1", "--once", "--backup", backups},
                Keyboard::kTerminal, {}, {}, -1, limit);
  // A test bench's box asks for no key: it stands a second and the run ends.
  EXPECT_TRUE(loader.exitsWith(7));
  EXPECT_TRUE(loader.screen().contains("        Disk Full !!! ")) << loader.screen().dump();
  EXPECT_NE(std::string::npos, loader.errorOutput().find("error 61")) << loader.errorOutput();
  EXPECT_EQ(std::vector<std::string>{}, namesIn(backups)) << "no .partial- file, no backup";
  EXPECT_EQ(limit, readFile(dir.workFile("transfer.txt")).size());
  EXPECT_EQ(loader.modesAtStart().c_lflag, loader.modesNow().c_lflag);
  sim.stop();
  EXPECT_EQ(0, sim.log().count("e")) << "nothing loaded without its backup";
}

// Standard error that cannot take the cause of an end (a log on a full disk): the status
// is the failed output's, since no script can learn the end's reason. With somewhere to
// write it, the same end keeps its own status.
TEST(OutputFailuresTest, AnEndWhoseCauseStandardErrorCannotTakeEndsWithStatus3) {
  K731_SKIP_ON_WINDOWS("/dev/full is the POSIX program's");
  TempDir dir;
  dir.copyExamples();
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "standard error full" : "standard error a file");
    Simulator sim(dir, {"--listing-code", "999999 "});
    ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
    const std::string errorPath = dir.file("refused.err");
    ChildSetup setup;
    setup.arguments = {loaderPath(), "--port", sim.device(), "--model", "1", "--once"};
    setup.workingDirectory = dir.work();
    setup.standardError =
        full ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
             : ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(setup.standardError, 0);
    setup.withoutTerminal = true;
    setup.environment = {"K731_PORT="};
    ChildProcess loader(setup);
    ::close(setup.standardError);
    const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited && status->code == (full ? 3 : 5)) << describe(*status);
    if (!full) {
      EXPECT_NE(std::string::npos, readFile(errorPath).find("999999")) << readFile(errorPath);
    }
  }
}

}  // namespace
}  // namespace k731e2e
