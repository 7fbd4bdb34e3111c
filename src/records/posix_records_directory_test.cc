#include "records/posix_records_directory.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "records/service_record.h"
#include "testing/posix_disk_stub.h"
#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "platform/test_outcomes.h"
#include "testing/temp_directory.h"
#include "platform/posix_io.h"

extern char** environ;

namespace k731 {
namespace {

// Runs `work` in a child process and gives its exit status, the error number when it
// raised an OperationError (-1 when it did not exit). The child never returns into the
// test framework.
int inChild(const std::function<int()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 254;
    try {
      status = work();
    } catch (const OperationError& error) {
      status = error.number();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixRecordsDirectoryTest : public TempDirectoryTest {
 protected:
  int openingError() {
    return errorNumberOf([&] { PosixRecordsDirectory records(directory_, clock_); });
  }

  SteadyClock clock_;
};

const std::string kHeader = serviceRecordHeader();
// The header of the loaders before the columns variant to report_copy.
const std::string kEarlierHeader =
    "start,end,port,listing_code,serial_number,structure_crc,modification_level,vref,ve,model,"
    "listing_file,records_loaded,differences,outcome\r\n";
// The header of the loaders before the column forced: this header but its last column.
const std::string kHeaderBeforeForced = kHeader.substr(0, kHeader.rfind(",forced")) + "\r\n";

TEST_F(PosixRecordsDirectoryTest, TheHeaderComesWithTheFirstRowOfANewFile) {
  const mode_t earlierMask = ::umask(0);
  {
    PosixRecordsDirectory records(directory_, clock_);
    EXPECT_EQ("", contentOf("cycles.csv")) << "made at start, so a second loader finds it";
    records.appendRow("row 1\r\n");
    records.appendRow("row 2\r\n");
  }
  PosixRecordsDirectory later(directory_, clock_);
  later.appendRow("row 3\r\n");
  EXPECT_EQ(kHeader + "row 1\r\nrow 2\r\nrow 3\r\n", contentOf("cycles.csv"));
  struct stat status {};
  ASSERT_EQ(0, ::stat(path("cycles.csv").c_str(), &status));
  ::umask(earlierMask);
  EXPECT_EQ(0644u, status.st_mode & 0777);
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(directory_),
                             std::filesystem::directory_iterator{}))
      << "the probe file is gone";
}

// Two loaders on two ports share one records directory; both start at once, on a
// cycles.csv of an earlier version: one of them moves it aside, the other takes its
// turn on the new file, and neither's rows land in the old one.
TEST_F(PosixRecordsDirectoryTest, TwoLoadersNeverMixRowsAndWriteOneHeader) {
  const std::string earlier = kEarlierHeader + "an earlier row\r\n";
  writeFile("cycles.csv", earlier);
  constexpr int kRows = 500;
  // Rows of many lengths, so a good share of them cross the file's page boundaries.
  auto rowOf = [](int loader, int index) {
    return std::to_string(loader) + "," + std::to_string(index) + "," +
           std::string(40 + index * 37 % 700, static_cast<char>('a' + loader)) + "\r\n";
  };
  int gate[2];
  ASSERT_EQ(0, ::pipe(gate));
  std::vector<pid_t> loaders;
  for (int loader = 0; loader < 2; ++loader) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        ::close(gate[1]);
        char start;
        if (::read(gate[0], &start, 1) != 0) ::_exit(253);
        PosixRecordsDirectory records(directory_, clock_);
        for (int index = 0; index < kRows; ++index) records.appendRow(rowOf(loader, index));
      } catch (const OperationError& error) {
        status = error.number();
      }
      ::_exit(status);
    }
    loaders.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // both start
  for (pid_t pid : loaders) {
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::string content = contentOf("cycles.csv");
  ASSERT_EQ(kHeader, content.substr(0, kHeader.size()));
  std::size_t at = kHeader.size();
  int next[2] = {0, 0};
  while (at < content.size()) {
    const std::size_t end = content.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << "a row without its line end at " << at;
    const std::string row = content.substr(at, end + 2 - at);
    const int loader = row[0] - '0';
    ASSERT_TRUE(loader == 0 || loader == 1) << row;
    ASSERT_EQ(rowOf(loader, next[loader]), row) << "a row cut or mixed at " << at;
    ++next[loader];
    at = end + 2;
  }
  EXPECT_EQ(kRows, next[0]);
  EXPECT_EQ(kRows, next[1]);
  EXPECT_EQ(earlier, contentOf("cycles-1.csv")) << "moved aside whole, once";
  EXPECT_FALSE(std::filesystem::exists(path("cycles-2.csv")));
}

// A last line without its line end (part of a row a killed loader or a power cut left,
// or a row a spreadsheet or a script wrote) stays as it is; the new row begins a line
// of its own after it.
TEST_F(PosixRecordsDirectoryTest, ALastLineWithoutItsEndStaysAndTheRowGoesBelowIt) {
  const std::string longLine(100 * 1024, 'x');
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"part of a row after whole rows", kHeader + "row 1\r\nrow 2,2026-",
       kHeader + "row 1\r\nrow 2,2026-\r\nnew\r\n"},
      {"part of a row cut between CR and LF", kHeader + "row 1\r", kHeader + "row 1\r\nnew\r\n"},
      {"a row of a script, with a LF only", kHeader + "script\n", kHeader + "script\nnew\r\n"},
      {"a long line of something else", kHeader + longLine, kHeader + longLine + "\r\nnew\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("cycles.csv", c.before);
    PosixRecordsDirectory records(directory_, clock_);
    records.appendRow("new\r\n");
    EXPECT_EQ(c.after, contentOf("cycles.csv"));
  }
}

// A cycles.csv that does not begin with this loader's header goes aside whole, under
// the first free cycles-N.csv, and the notice says where; the loader begins a new file.
TEST_F(PosixRecordsDirectoryTest, AFileOfAnotherHeaderIsMovedAsideWhole) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> taken;  ///< names in use already
    std::string movedTo;
  };
  const Case cases[] = {
      {"an earlier version's", kEarlierHeader + "2026-12-24T10:15:03+01:00,...\r\nlast", {},
       "cycles-1.csv"},
      // Its header is the beginning of today's: the whole header decides.
      {"the version before the workstation and cause columns",
       "start,end,port,listing_code,serial_number,structure_crc,modification_level,vref,ve,"
       "model,listing_file,records_loaded,differences,outcome,variant,duration_s,kind,"
       "backup_file,loader_version,transfer_copy,report_copy\r\n"
       "2026-12-24T10:15:03+01:00,...\r\n",
       {}, "cycles-1.csv"},
      {"saved by a spreadsheet, with LF line ends",
       kHeader.substr(0, kHeader.size() - 2) + "\nrow\n", {"cycles-1.csv"}, "cycles-2.csv"},
      {"part of the header only, from a loader killed at its first row", kHeader.substr(0, 9),
       {"cycles-1.csv", "cycles-2.csv"}, "cycles-3.csv"},
      {"the version before the column forced", kHeaderBeforeForced + "row\r\n",
       {"cycles-1.csv", "cycles-2.csv", "cycles-3.csv"}, "cycles-4.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directory(directory_);
    for (const std::string& name : c.taken) writeFile(name, name);
    writeFile("cycles.csv", c.before);
    std::vector<std::string> notices;
    PosixRecordsDirectory records(directory_, clock_,
                                  [&](const std::string& notice) { notices.push_back(notice); });
    EXPECT_EQ(std::vector<std::string>{movedAsideNotice(path(c.movedTo))}, notices)
        << "told at the start";
    records.appendRow("new\r\n");
    EXPECT_EQ(c.before, contentOf(c.movedTo));
    EXPECT_EQ(kHeader + "new\r\n", contentOf("cycles.csv"));
    for (const std::string& name : c.taken) EXPECT_EQ(name, contentOf(name)) << "never replaced";
  }

  // An earlier loader that began a file during the run: moved aside at the next row.
  std::vector<std::string> notices;
  PosixRecordsDirectory records(directory_, clock_,
                                [&](const std::string& notice) { notices.push_back(notice); });
  writeFile("cycles.csv", kEarlierHeader + "theirs\r\n");
  records.appendRow("ours\r\n");
  EXPECT_EQ(std::vector<std::string>{movedAsideNotice(path("cycles-5.csv"))}, notices);
  EXPECT_EQ(kEarlierHeader + "theirs\r\n", contentOf("cycles-5.csv"));
  EXPECT_EQ(kHeader + "ours\r\n", contentOf("cycles.csv"));
}

// A clock whose first sleep runs `whileAsleep`: what another loader does while this
// one waits for its turn.
class SleepHookClock : public FakeClock {
 public:
  void sleepUntil(TimePoint deadline) override {
    if (whileAsleep) std::exchange(whileAsleep, nullptr)();
    FakeClock::sleepUntil(deadline);
  }
  std::function<void()> whileAsleep;
};

// Another loader moves cycles.csv aside and begins a new one while this loader waits
// for the lock on the old file: the row goes into the file at the name, not the old.
TEST_F(PosixRecordsDirectoryTest, ARowWaitingWhileTheFileIsMovedAsideGoesIntoTheNewOne) {
  SleepHookClock clock;
  PosixRecordsDirectory records(directory_, clock);
  writeFile("cycles.csv", kHeader + "row 1\r\n");
  int holder = ::open(path("cycles.csv").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, holder);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  clock.whileAsleep = [&] {
    std::filesystem::rename(path("cycles.csv"), path("cycles-1.csv"));
    writeFile("cycles.csv", kHeader + "theirs\r\n");
    ::close(holder);  // the other loader's turn ends
  };
  records.appendRow("ours\r\n");
  EXPECT_EQ(nullptr, clock.whileAsleep) << "the row did wait";
  EXPECT_EQ(kHeader + "row 1\r\n", contentOf("cycles-1.csv"));
  EXPECT_EQ(kHeader + "theirs\r\nours\r\n", contentOf("cycles.csv"));
}

// Another loader (or a person) removes cycles.csv while this loader waits for the lock
// on it: the row goes into a new cycles.csv, with its header, not into the removed file.
TEST_F(PosixRecordsDirectoryTest, ARowWaitingWhileTheFileIsRemovedGoesIntoANewOne) {
  SleepHookClock clock;
  PosixRecordsDirectory records(directory_, clock);
  int holder = ::open(path("cycles.csv").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, holder);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  clock.whileAsleep = [&] {
    std::filesystem::remove(path("cycles.csv"));
    ::close(holder);
  };
  records.appendRow("ours\r\n");
  EXPECT_EQ(nullptr, clock.whileAsleep) << "the row did wait";
  EXPECT_EQ(kHeader + "ours\r\n", contentOf("cycles.csv"));
}

// The disk is made full for a child process by the file size limit; the write then
// stops short (the row crosses the limit) or fails at once (the file is at the limit).
TEST_F(PosixRecordsDirectoryTest, AFullDiskIs61AndLeavesOnlyWholeRows) {
  const std::string row = std::string(98, 'r') + "\r\n";
  const std::string whole = kHeader + row + row + row;
  for (std::size_t limit : {whole.size() + 50, whole.size()}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(path("cycles.csv"));
    int status = inChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit size{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 252;
      PosixRecordsDirectory records(directory_, clock_);
      for (int rows = 0; rows < 10; ++rows) records.appendRow(row);
      return 0;
    });
    EXPECT_EQ(61, status);
    EXPECT_EQ(whole, contentOf("cycles.csv"));
  }
}

TEST_F(PosixRecordsDirectoryTest, ACopyIsKeptWholeOrNotAtAll) {
  PosixRecordsDirectory records(directory_, clock_);
  const std::string report = "report\r\n" + std::string(20000, 'v') + "\r\n";
  EXPECT_TRUE(records.keepCopy("20261224T101503+0100-A1B2.verif.txt", report));
  EXPECT_EQ(report, contentOf("20261224T101503+0100-A1B2.verif.txt"));

  // never replaced, not even by the same cycle's second try
  EXPECT_FALSE(records.keepCopy("20261224T101503+0100-A1B2.verif.txt", "x"));
  EXPECT_EQ(report, contentOf("20261224T101503+0100-A1B2.verif.txt"));
  const std::string outside = directory_ + ".outside";
  const std::string climbing = "../" + std::filesystem::path(outside).filename().string();
  EXPECT_EQ(64, errorNumberOf([&] { records.keepCopy(climbing, "x"); }));
  EXPECT_FALSE(std::filesystem::exists(outside));
  std::filesystem::remove(outside);

  int status = inChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit size{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 252;
    records.keepCopy("full.transfer.txt", report);
    return 0;
  });
  EXPECT_EQ(61, status);
  EXPECT_FALSE(std::filesystem::exists(path("full.transfer.txt"))) << "no half copy kept";
}

TEST_F(PosixRecordsDirectoryTest, ADirectoryThatCannotTakeRecordsIsRefusedAtStart) {
  struct Case {
    const char* what;
    std::function<void(const std::string& directory)> make;
    int number;
  };
  const Case cases[] = {
      {"no such directory", [](const std::string& d) { std::filesystem::remove(d); }, 53},
      {"a plain file, not a directory",
       [](const std::string& d) {
         std::filesystem::remove(d);
         std::ofstream(d) << "x";
       },
       76},
      {"cycles.csv is a directory",
       [](const std::string& d) { std::filesystem::create_directory(d + "/cycles.csv"); }, 75},
      {"cycles.csv is a link",
       [](const std::string& d) {
         std::ofstream(d + "/elsewhere.csv") << "x";
         std::filesystem::create_symlink(d + "/elsewhere.csv", d + "/cycles.csv");
       },
       75},
      {"cycles.csv is a dangling link",
       [](const std::string& d) {
         std::filesystem::create_symlink(d + "/nowhere", d + "/cycles.csv");
       },
       75},
      {"cycles.csv is a FIFO",
       [](const std::string& d) { ::mkfifo((d + "/cycles.csv").c_str(), 0644); }, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directory(directory_);
    c.make(directory_);
    EXPECT_EQ(c.number, openingError());
    EXPECT_FALSE(std::filesystem::exists(directory_ + "/nowhere")) << "written through a link";
  }
}

// /proc opens as a directory, but the kernel takes no new file there: the refusal says
// so, not that a file was not found.
TEST_F(PosixRecordsDirectoryTest, ADirectoryThatTakesNoFilesIsRefusedSayingSo) {
  if (!std::filesystem::is_directory("/proc/self")) GTEST_SKIP() << "no /proc here";
  for (const char* kernelDirectory : {"/proc", "/proc/self"}) {
    SCOPED_TRACE(kernelDirectory);
    try {
      PosixRecordsDirectory records(kernelDirectory, clock_);
      ADD_FAILURE() << "taken";
    } catch (const OperationError& error) {
      EXPECT_EQ(75, error.number());
      EXPECT_NE(std::string::npos, error.diagnostic().find(": no file can be made in this directory"))
          << error.diagnostic();
    }
  }
}

// Rows could still be appended to the existing file here, but no copy could be kept.
TEST_F(PosixRecordsDirectoryTest, ADirectoryWithoutWritePermissionIsRefusedAtStart) {
  writeFile("cycles.csv", "");
  ASSERT_EQ(0, ::chmod(path("cycles.csv").c_str(), 0666));
  ASSERT_EQ(0, ::chmod(directory_.c_str(), 0555));
  // Root passes every permission: the refusal is then tried as an unprivileged user.
  int status = inChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 252;
    return openingError();
  });
  EXPECT_EQ(70, status);
}

TEST_F(PosixRecordsDirectoryTest, ALinkPutInPlaceDuringTheRunIsNotWrittenThrough) {
  PosixRecordsDirectory records(directory_, clock_);
  writeFile("target.csv", "kept\r\n");
  std::filesystem::remove(path("cycles.csv"));
  std::filesystem::create_symlink(path("target.csv"), path("cycles.csv"));
  try {
    records.appendRow("row\r\n");
    ADD_FAILURE() << "a row was written through a link";
  } catch (const OperationError& error) {
    EXPECT_EQ(75, error.number());
    EXPECT_EQ(path("cycles.csv") + ": a symbolic link; records are not written through links",
              error.diagnostic());
  }
  EXPECT_EQ("kept\r\n", contentOf("target.csv"));
}

// A loader that holds the file (stopped, say, in the middle of its turn) keeps the
// other waiting no longer than its patience, and the row is then not written.
TEST_F(PosixRecordsDirectoryTest, WaitsForAnotherLoadersTurnOnlySoLong) {
  FakeClock clock;
  PosixRecordsDirectory records(directory_, clock);
  int holder = ::open(path("cycles.csv").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, holder);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  EXPECT_EQ(70, errorNumberOf([&] { records.appendRow("row\r\n"); }));
  EXPECT_EQ(PosixRecordsDirectory::kLockPatience, clock.elapsed());
  EXPECT_EQ("", contentOf("cycles.csv"));
  ::close(holder);
  records.appendRow("row\r\n");
  EXPECT_EQ(kHeader + "row\r\n", contentOf("cycles.csv"));
}

// ---------------------------------------------------------------------------------------
// What reaches the disk, through the stand-in of tests/disk_stub: it is preloaded into a
// second run of this program, and a test that needs it runs itself again, alone, with
// the stand-in in front of the C library, and passes when that run passes.

using Events = DiskStubWatch::Events;

class DiskStubTest : public PosixRecordsDirectoryTest {
 protected:
  void SetUp() override {
    if (!diskStubPreloaded()) return;
    PosixRecordsDirectoryTest::SetUp();
    disk_ = std::make_unique<DiskStubWatch>(directory_);
  }
  void TearDown() override {
    disk_.reset();
    PosixRecordsDirectoryTest::TearDown();
  }
  // The stand-in's log so far, one event a line; emptied.
  Events takeLog() { return disk_->takeLog(); }

  std::unique_ptr<DiskStubWatch> disk_;
};

// A row is one write, so a crash or a power cut leaves it whole or not at all, and it
// is synced before appendRow returns, which is before the verdict shows: a verdict on
// the screen has its row on the disk. The first row of a new file also syncs the
// directory, or a power cut could lose the name cycles.csv with every row in it.
TEST_F(DiskStubTest, ARowIsOneWriteSyncedAndANewFilesDirectoryIsSyncedToo) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  PosixRecordsDirectory records(directory_, clock_);
  takeLog();  // the probe at the start
  const std::string first = "row 1,verify-ok\r\n";
  const std::string second = "row 2,verify-failed\r\n";

  records.appendRow(first);
  EXPECT_EQ(Events({"write cycles.csv " + std::to_string(kHeader.size() + first.size()),
                    "fsync cycles.csv", "fsync ."}),
            takeLog())
      << "the header and the first row in one write";

  records.appendRow(second);
  EXPECT_EQ(Events({"write cycles.csv " + std::to_string(second.size()), "fsync cycles.csv"}),
            takeLog());
  EXPECT_EQ(kHeader + first + second, contentOf("cycles.csv"));
}

// A kept copy is on the disk, its name too, before the row that points at it is written.
TEST_F(DiskStubTest, AKeptCopyIsSyncedAndSoIsItsName) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  PosixRecordsDirectory records(directory_, clock_);
  takeLog();
  const std::string report = "report\r\n" + std::string(2000, 'v') + "\r\n";

  records.keepCopy("20261224T101503+0100-A1B2.verif.txt", report);

  EXPECT_EQ(Events({"write 20261224T101503+0100-A1B2.verif.txt " + std::to_string(report.size()),
                    "fsync 20261224T101503+0100-A1B2.verif.txt", "fsync ."}),
            takeLog());
  EXPECT_EQ(report, contentOf("20261224T101503+0100-A1B2.verif.txt"));
}

// A USB stick's FAT has no hard links (link gives EPERM): a file of another header is
// moved aside by a rename all the same, and only to a name that is free.
TEST_F(DiskStubTest, WithoutHardLinksAFileIsMovedAsideToAFreeNameOnly) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  disk_->fail("linkat * EPERM");
  writeFile("cycles-1.csv", "someone's\r\n");
  writeFile("cycles.csv", kEarlierHeader + "earlier\r\n");
  PosixRecordsDirectory records(directory_, clock_);
  records.appendRow("new\r\n");
  EXPECT_EQ("someone's\r\n", contentOf("cycles-1.csv")) << "never replaced";
  EXPECT_EQ(kEarlierHeader + "earlier\r\n", contentOf("cycles-2.csv"));
  EXPECT_EQ(kHeader + "new\r\n", contentOf("cycles.csv"));
}

// The disk's own failures, each with its cause at once: a row the disk could not sync
// is taken out again, a lock the file system refuses (a network file system without
// its lock service) is not waited on as another loader's, and a file moved aside whose
// old name cannot be taken away is not moved aside again and again.
TEST_F(DiskStubTest, TheDisksOwnFailuresAreToldAtOnceAndLeaveNoPartOfARow) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  struct Case {
    const char* what;
    const char* failure;
  };
  const Case cases[] = {
      {"the row cannot be synced", "fsync cycles.csv EIO"},
      {"the lock is refused", "flock cycles.csv ENOLCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("cycles.csv", kHeader + "row 1\r\n");
    FakeClock clock;
    PosixRecordsDirectory records(directory_, clock);
    disk_->fail(c.failure);
    EXPECT_EQ(75, errorNumberOf([&] { records.appendRow("row 2\r\n"); }));
    disk_->fail("");
    EXPECT_EQ(Clock::Duration{}, clock.elapsed()) << "not waited on";
    EXPECT_EQ(kHeader + "row 1\r\n", contentOf("cycles.csv"));
  }

  writeFile("cycles.csv", kEarlierHeader + "earlier\r\n");
  disk_->fail("unlinkat cycles.csv EIO");
  EXPECT_EQ(75, openingError());
  disk_->fail("");
  EXPECT_EQ(kEarlierHeader + "earlier\r\n", contentOf("cycles.csv"));
  EXPECT_FALSE(std::filesystem::exists(path("cycles-1.csv")))
      << "not left under a second name, where the next loader's rows would show too";
  EXPECT_FALSE(std::filesystem::exists(path("cycles-2.csv"))) << "not moved aside again";
}

}  // namespace
}  // namespace k731
