// Faults of the working directory: a missing or short listing, a directory that cannot
// be written, a disk that fills while the transfer file or the report is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "harness.h"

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
    loader->sendSignal(SIGTERM);
    EXPECT_TRUE(loader->exitsWith(128 + SIGTERM));
    EXPECT_FALSE(loader->everShown("- Verify OK"));
  }

  /// A tmpfs as the working directory (root only; the test is skipped otherwise).
  void mountWorkingDirectory(const std::string& options) {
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

}  // namespace
}  // namespace k731e2e
