// Faults of the working directory: a missing or short listing, a directory that cannot
// be written, a disk that fills while the transfer file or the report is written, and
// names that hold no regular file of their own (FIFOs, devices, links).
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

const std::string kNotIdentified = "    Error not identified";

class FileFaultTest : public SimulatedControllerTest {
 protected:
  /// After the box: a key gives the connect screen again, bright white on red; SIGTERM ends.
  void leaveAfterTheBox() {
    loader->type("x");
    ASSERT_TRUE(loader->waitFor([](const Screen& screen) { return !screen.contains("   Errore "); },
                                "the box to go"));
    ASSERT_TRUE(loader->shows("Then press any key to continue"));
    EXPECT_TRUE(showsConnectScreen(loader->screen()));
    EXPECT_EQ(loader->screen().cell(1, 23).foreground, 15);
    EXPECT_EQ(loader->screen().cell(1, 23).background, 4);
    EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));
    EXPECT_FALSE(loader->everShown("- Verify OK"));
  }

  /// A tmpfs as the working directory (root only; the test is skipped otherwise).
  void mountWorkingDirectory(const std::string& options) {
    K731_SKIP_ON_WINDOWS(
        "the persistent server of scripts/wine-masked, in a mount namespace of its own, never sees a file system "
        "mounted after its start");
    if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the layouts count 4 KiB pages";
    mount = std::make_unique<TmpfsMount>(dir.work(), options);
    if (!mount->mounted())
      GTEST_SKIP() << "no tmpfs for the working directory: " << mount->problem();
  }

  /// Fills the working directory with a file so that `room` bytes stay free.
  void leaveRoom(unsigned long room) {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(dir.work().c_str(), &space), 0);
    const unsigned long free = space.f_bavail * space.f_frsize;
    ASSERT_GT(free, room);
    writeFile(dir.workFile("filler"), std::string(free - room, 'F'));
    ASSERT_EQ(::statvfs(dir.work().c_str(), &space), 0);
    ASSERT_EQ(space.f_bavail * space.f_frsize, room);
  }
};

TEST_F(FileFaultTest, MissingListingGivesBox53AndLeavesTheEarlierTransferFile) {
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  const std::string earlier = "&H1000\r\n1,EARLIER,1\r\n";
  writeFile(dir.workFile("transfer.txt"), earlier);
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  EXPECT_EQ(transferText(), earlier);
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
  const SimLog log = finishedLog();
  EXPECT_EQ(log.count("frames"), 6) << "the identity only: the controller is not switched";
  EXPECT_EQ(log.count("commands"), 0);
}

// The box says only "File not Found"; the row below the text area names the file and
// what the system said, in the box's colours, until the key. No later screen paints it.
TEST_F(FileFaultTest, MissingListingIsNamedOnRow25UntilTheKey) {
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  // The directory it was looked for in, whole: the operator may not know where the
  // loader runs.
  // (The Windows program, run by scripts/wine-masked, sees it on drive Z:, with backslashes.)
  std::string where = dir.work();
  if (drivesWindowsProgram()) {
    std::replace(where.begin(), where.end(), '/', '\\');
    where = "Z:" + where;
  }
  const std::string cause = "53: file not found: 518244.txt is not in " + where;
  ASSERT_LE(cause.size(), 80u) << "the test's directory fits the row";
  ASSERT_TRUE(loader->waitFor(
      [&](const Screen& screen) { return screen.textAt(25, 1, 80).starts_with(cause); },
      "the cause on row 25"));
  EXPECT_EQ(loader->screen().rowText(25), cause + std::string(80 - cause.size(), ' '));
  for (int column : {1, 80}) {
    EXPECT_EQ(loader->screen().cell(25, column).foreground, 15) << column;
    EXPECT_EQ(loader->screen().cell(25, column).background, 4) << column;
  }
  EXPECT_TRUE(showsErrorBox(loader->screen(), 53, "    File not Found !!!")) << "the box as it was";

  const std::size_t beforeKey = loader->output().size();
  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  EXPECT_EQ(loader->screen().rowText(25), std::string(80, ' '));
  EXPECT_EQ(loader->screen().cell(25, 1).background, 0) << "the terminal's own blank";
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  EXPECT_EQ(loader->screen().rowText(25), std::string(80, ' '));
  EXPECT_EQ(loader->screen().cell(25, 1).background, 0) << "the terminal's own blank";
  if (!drivesWindowsProgram()) {  // the bytes of the Windows program are its console's
    const std::string after = loader->output().substr(beforeKey);
    const std::size_t erase = after.find("\x1b[25;1H\x1b[0m\x1b[2K");
    ASSERT_NE(erase, std::string::npos);
    EXPECT_EQ(after.find("\x1b[25;", erase + 1), std::string::npos) << "row 25 painted again";
  }
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));
}

TEST_F(FileFaultTest, ListingOfOneHundredRecordsGivesBox62AndKeepsTheLinesWritten) {
  const std::string listing = readFile(dir.workFile("518244.txt"));
  std::size_t end = 0;
  for (int line = 0; line < 101; ++line) end = listing.find("\r\n", end) + 2;
  writeFile(dir.workFile("518244.txt"), listing.substr(0, end));
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 62, kNotIdentified));
  const auto lines = crlfLines(transferText());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 101u) << "the start address and the 100 records read";
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
  EXPECT_EQ(finishedLog().count("commands"), 0);
}

TEST_F(FileFaultTest, ReadOnlyWorkingDirectoryGivesBox70) {
  // Permissions do not stop root, so the directory is a file system mounted read-only.
  ASSERT_NO_FATAL_FAILURE(mountWorkingDirectory("size=1m"));
  if (IsSkipped()) return;
  dir.copyExamples();
  ASSERT_TRUE(mount->remountReadOnly());
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 70, kNotIdentified));
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
}

// A test bench has one cycle: a working directory where transfer.txt cannot be written
// is refused at its start, before any screen or byte on the line.
TEST_F(FileFaultTest, OnATestBenchAReadOnlyWorkingDirectoryIsRefusedAtTheStart) {
  ASSERT_NO_FATAL_FAILURE(mountWorkingDirectory("size=1m"));
  if (IsSkipped()) return;
  dir.copyExamples();
  ASSERT_TRUE(mount->remountReadOnly());
  ASSERT_NO_FATAL_FAILURE(start({}, false, {"--model", "1", "--once"}, Keyboard::kPipe));
  loader->closeKeyboard();
  EXPECT_TRUE(loader->exitsWith(2));
  EXPECT_EQ("k731-loader: transfer.txt: 70: permission denied: Read-only file system\n",
            loader->errorOutput());
  EXPECT_EQ("", loader->output()) << "no screen";
  EXPECT_EQ(0, finishedLog().count("frames")) << "nothing on the line";
}

// The look at transfer.txt before a test bench's cycle leaves the directory as it was:
// no transfer.txt made where there was none, one there neither emptied nor changed, and
// one that is no file refused untouched.
TEST_F(FileFaultTest, OnATestBenchTheLookAtTheTransferFileLeavesItAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start({"--silent"}, false, {"--model", "1", "--once"}, Keyboard::kPipe));
  loader->closeKeyboard();
  EXPECT_TRUE(loader->exitsWith(4)) << loader->errorOutput();
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt"))) << "none left behind";

  writeFile(dir.workFile("transfer.txt"), "the last cycle's\r\n");
  Loader again(dir, {"--port", sim->device(), "--model", "1", "--once"}, Keyboard::kPipe);
  again.closeKeyboard();
  EXPECT_TRUE(again.exitsWith(4)) << again.errorOutput();
  EXPECT_EQ("the last cycle's\r\n", readFile(dir.workFile("transfer.txt")));

  ASSERT_EQ(0, ::unlink(dir.workFile("transfer.txt").c_str()));
  ASSERT_EQ(0, ::mkdir(dir.workFile("transfer.txt").c_str(), 0755));
  Loader refused(dir, {"--port", sim->device(), "--model", "1", "--once"}, Keyboard::kPipe);
  refused.closeKeyboard();
  EXPECT_TRUE(refused.exitsWith(2));
  std::string said;
  EXPECT_TRUE(unwrappedErrorLines(refused.errorOutput(), said));
  EXPECT_EQ("k731-loader: transfer.txt: 75: path or file access error: not a regular file but a "
            "directory\n",
            said);
  EXPECT_EQ(6, finishedLog().count("frames")) << "three attempts of each silent cycle, none after";
}

TEST_F(FileFaultTest, DiskFullWhileTheTransferFileIsWrittenGivesBox61) {
  // The listing fits; one page stays free, and the transfer file needs two.
  ASSERT_NO_FATAL_FAILURE(mountWorkingDirectory("size=32k"));
  if (IsSkipped()) return;
  dir.copyExample("518244.txt");
  ASSERT_NO_FATAL_FAILURE(leaveRoom(4096));
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 61, "        Disk Full !!! "));
  const std::string written = transferText();
  EXPECT_EQ(written.size(), 4096u) << "what fitted stays";
  EXPECT_EQ(written.substr(0, 8), "&H1000\r\n");
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
  EXPECT_EQ(finishedLog().count("commands"), 0) << "nothing is loaded";
}

TEST_F(FileFaultTest, DiskFullWhileTheReportIsWrittenGivesBox61AndNoVerdict) {
  // Room for the transfer file (two pages) and one page of report; ESC on the first
  // write leaves most records unloaded, so the report needs more than that page.
  ASSERT_NO_FATAL_FAILURE(mountWorkingDirectory("size=32k"));
  if (IsSkipped()) return;
  dir.copyExample("518244.txt");
  ASSERT_NO_FATAL_FAILURE(leaveRoom(3 * 4096));
  ASSERT_NO_FATAL_FAILURE(start({"--esc-on-write", "1"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 61, "        Disk Full !!! "));
  EXPECT_TRUE(loader->screen().contains("- Verifying Parameter Listin on controller"));
  EXPECT_FALSE(loader->everShown("- Verify Failed"));
  const auto transferLines = crlfLines(transferText());
  ASSERT_TRUE(transferLines);
  EXPECT_EQ(transferLines->size(), 155u);
  const std::string report = reportText();
  EXPECT_EQ(report.size(), 4096u);
  const std::string head = reportHeader(records().front().name) + "\r\n\r\n\r\n\r\n";
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_EQ(report.find("Riscontrate"), std::string::npos) << "no count line";
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
}

/// The most memory the process has held (VmHWM), in KiB; -1 when it cannot be read.
long peakMemoryKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

/// What stands at `path`, without following a link: "file" for a regular file with one
/// name, "file with N names", "link", "fifo", "directory" or "missing".
std::string shapeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISDIR(info.st_mode)) return "directory";
  if (!S_ISREG(info.st_mode)) return "special";
  return info.st_nlink == 1 ? "file" : "file with " + std::to_string(info.st_nlink) + " names";
}

enum class Stand { kFifo, kLinkToZero, kLinkToTty, kDirectory, kOversize };

struct SpecialFileCase {
  const char* label;
  const char* name;  ///< in the working directory
  Stand stand;       ///< what is put there instead of a file
  const char* shape; ///< what still stands there after the refusal
};

void PrintTo(const SpecialFileCase& c, std::ostream* out) { *out << c.label; }

class SpecialFileTest : public FileFaultTest,
                        public ::testing::WithParamInterface<SpecialFileCase> {
 protected:
  void putInPlace(const std::string& path, Stand stand) {
    if (stand != Stand::kOversize) ::unlink(path.c_str());
    switch (stand) {
      case Stand::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
      case Stand::kLinkToZero: ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); break;
      case Stand::kLinkToTty: ASSERT_EQ(::symlink("/dev/tty", path.c_str()), 0); break;
      case Stand::kDirectory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
      case Stand::kOversize:  // the listing with a sparse tail past 16 MiB
        ASSERT_EQ(::truncate(path.c_str(), 16 * 1024 * 1024 + 1), 0);
        break;
    }
  }
};

// Each of these once held the loader for ever (blocked in open with SIGTERM blocked,
// reading the keyboard as a listing) or filled its memory; now the box comes, the key
// gives the connect screen, and SIGTERM ends the run.
TEST_P(SpecialFileTest, IsRefusedWithBox75WithoutHangingOrFillingTheMemory) {
  K731_SKIP_ON_WINDOWS(
      "FIFOs, devices and Unix links in the working directory, which a Windows program meets only as scripts/wine-masked shows them");
  const SpecialFileCase& c = GetParam();
  const bool report = std::string(c.name) == "verif.tmp";
  ASSERT_NO_FATAL_FAILURE(putInPlace(dir.workFile(c.name), c.stand));
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 75, kNotIdentified));
  EXPECT_EQ(loader->screen().contains("- Verifying Parameter Listin on controller"), report);
  const long peak = peakMemoryKib(loader->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB held at most: nothing was read from the special file";
  EXPECT_EQ(shapeOf(dir.workFile(c.name)), c.shape) << "left as it was";
  ASSERT_NO_FATAL_FAILURE(leaveAfterTheBox());
  const SimLog log = finishedLog();
  if (report) {
    EXPECT_GT(log.count("e"), 0) << "the listing was loaded before the report was refused";
  } else {
    EXPECT_EQ(log.count("commands"), 0) << "nothing is loaded";
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileFaults, SpecialFileTest,
    ::testing::Values(
        SpecialFileCase{"ListingIsAFifo", "518244.txt", Stand::kFifo, "fifo"},
        SpecialFileCase{"ListingLinksToDevZero", "518244.txt", Stand::kLinkToZero, "link"},
        SpecialFileCase{"ListingLinksToTheTerminal", "518244.txt", Stand::kLinkToTty, "link"},
        SpecialFileCase{"ListingIsADirectory", "518244.txt", Stand::kDirectory, "directory"},
        SpecialFileCase{"ListingOverSixteenMebibytes", "518244.txt", Stand::kOversize, "file"},
        SpecialFileCase{"TransferFileIsAFifo", "transfer.txt", Stand::kFifo, "fifo"},
        SpecialFileCase{"ReportIsAFifo", "verif.tmp", Stand::kFifo, "fifo"}),
    [](const ::testing::TestParamInfo<SpecialFileCase>& test) { return test.param.label; });

TEST_F(FileFaultTest, ATraceThatIsAFifoOrALinkIsRefusedAtOnceAndNothingIsRemoved) {
  K731_SKIP_ON_WINDOWS(
      "FIFOs and Unix links, which a Windows program meets only as scripts/wine-masked shows them");
  const std::string fifo = dir.file("fifo.trace");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string elsewhere = dir.file("elsewhere.txt");
  writeFile(elsewhere, "kept\n");
  const std::string link = dir.file("link.trace");
  ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start({}, false, {"--trace", fifo}));
  EXPECT_TRUE(loader->exitsWith(2)) << "a blocking open would wait for a reader for ever";
  EXPECT_NE(loader->errorOutput().find("not a regular file but a FIFO"), std::string::npos)
      << loader->errorOutput();

  loader = std::make_unique<Loader>(
      dir, std::vector<std::string>{"--port", sim->device(), "--trace", link});
  EXPECT_TRUE(loader->exitsWith(2));
  EXPECT_NE(loader->errorOutput().find("never written through"), std::string::npos)
      << loader->errorOutput();
  EXPECT_EQ(shapeOf(fifo), "fifo");
  EXPECT_EQ(shapeOf(link), "link");
  EXPECT_EQ(readFile(elsewhere), "kept\n");
}

TEST_F(FileFaultTest, LinkedTransferFileAndReportAreReplacedAndWhatTheyLedToStaysAsItWas) {
  K731_SKIP_ON_WINDOWS("Unix links, which a Windows program meets only as scripts/wine-masked shows them");
  const std::string elsewhere = dir.file("elsewhere.txt");  // outside the working directory
  writeFile(elsewhere, "someone else's file\r\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.workFile("transfer.txt").c_str()), 0);
  const std::string listing = readFile(dir.workFile("518244.txt"));
  ASSERT_EQ(::link(dir.workFile("518244.txt").c_str(), dir.workFile("verif.tmp").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verify OK"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));

  EXPECT_EQ(readFile(elsewhere), "someone else's file\r\n");
  EXPECT_EQ(readFile(dir.workFile("518244.txt")), listing);
  EXPECT_EQ(shapeOf(dir.workFile("518244.txt")), "file");
  EXPECT_EQ(shapeOf(dir.workFile("transfer.txt")), "file");
  EXPECT_EQ(shapeOf(dir.workFile("verif.tmp")), "file");
  const auto transferLines = crlfLines(transferText());
  ASSERT_TRUE(transferLines);
  EXPECT_EQ(transferLines->size(), 155u);
  EXPECT_EQ(reportText(),
            reportHeader(records().back().name) + "\r\n\r\n\r\n\r\n\r\n" + countLine(0) + "\r\n");
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
}

}  // namespace
}  // namespace k731e2e
