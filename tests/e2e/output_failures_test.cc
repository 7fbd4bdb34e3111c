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

// A reader that goes away after 50 dots of the loading: the loader is held at the 51st
// (the pipe is full, filled by the test so that exactly the lines up to the 50th dot fit)
// when the reader goes. The cycle runs on unseen to its verdict: the controller is loaded
// whole, the row and the copies are kept, and the status says that the output failed.
TEST(OutputFailuresTest, AReaderGoneMidLoadLeavesTheCycleToItsVerdictAndItsRow) {
  K731_SKIP_ON_WINDOWS("the pipe's size and SIGPIPE are the POSIX program's");
  constexpr std::size_t kDotsRead = 50;
  TempDir dir;
  dir.copyExamples();
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  std::string lines;
  {
    Simulator sim(dir, {});
    ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
    const std::string firstRecords = dir.file("first-records");
    ASSERT_EQ(0, ::mkdir(firstRecords.c_str(), 0755));
    lines = benchLines(dir, {"--port", sim.device(), "--model", "1", "--once", "--records",
                             firstRecords});
  }
  const std::string step = "- Loading Parameter Listing on the Controller\n";
  const std::size_t dots = lines.find(step);
  ASSERT_NE(std::string::npos, dots) << lines;
  const std::size_t fitting = dots + step.size() + kDotsRead;
  ASSERT_EQ(std::string(kDotsRead, '.'), lines.substr(fitting - kDotsRead, kDotsRead));

  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  int pipe[2];
  ASSERT_EQ(0, ::pipe2(pipe, O_CLOEXEC));
  const int room = ::fcntl(pipe[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, static_cast<int>(fitting));
  const std::string filler(static_cast<std::size_t>(room) - fitting, 'x');
  ASSERT_EQ(static_cast<ssize_t>(filler.size()), ::write(pipe[1], filler.data(), filler.size()));
  const std::string errorPath = dir.file("loader.err");
  ChildSetup setup;
  setup.arguments = {loaderPath(), "--port", sim.device(), "--model", "1", "--once",
                     "--records", records};
  setup.workingDirectory = dir.work();
  setup.standardOutput = pipe[1];
  setup.standardError = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  setup.withoutTerminal = true;
  setup.environment = {"K731_PORT="};
  ChildProcess loader(setup);
  ::close(pipe[1]);
  ::close(setup.standardError);
  ASSERT_TRUE(waitUntilPipeHolds(pipe[0], room, loader)) << readFile(errorPath);
  ::close(pipe[0]);  // the reader goes

  const std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 3) << describe(*status);
  EXPECT_EQ("k731-loader: fatal: standard output: Broken pipe\n"
            "k731-loader: the cycle ran on unseen; its verdict is in the records row\n",
            readFile(errorPath));
  const std::string rows = readFile(records + "/cycles.csv");
  EXPECT_NE(std::string::npos, rows.find(",154,0,verify-ok,")) << rows;
  EXPECT_EQ(3u, namesIn(records).size()) << "the row, the transfer file's and the report's copies";
  sim.stop();
  EXPECT_EQ(totalBytes(sampleRecords()), sim.log().count("e")) << "the whole listing was loaded";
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
  EXPECT_TRUE(waitForErrorBox(loader, 61, "        Disk Full !!! "));
  EXPECT_TRUE(loader.exitsWith(7));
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
