#include "cycle/posix_records_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cycle/service_record.h"
#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "platform/test_outcomes.h"
#include "platform/temp_directory_testing.h"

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

// Two loaders on two ports share one records directory; both start writing at once.
TEST_F(PosixRecordsDirectoryTest, TwoLoadersNeverMixRowsAndWriteOneHeader) {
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
        PosixRecordsDirectory records(directory_, clock_);
        ::close(gate[1]);
        char start;
        if (::read(gate[0], &start, 1) != 0) ::_exit(253);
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
}

// A loader killed in the middle of its write (or a power cut) can leave part of a row
// at the end; the next row must not be glued onto it.
TEST_F(PosixRecordsDirectoryTest, ATornRowAtTheEndIsCutOff) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"part of a row after whole rows", kHeader + "row 1\r\nrow 2,2026-",
       kHeader + "row 1\r\nnew\r\n"},
      {"part of a row cut between CR and LF", kHeader + "row 1\r", kHeader + "new\r\n"},
      {"part of the header only", kHeader.substr(0, 9), kHeader + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("cycles.csv", c.before);
    PosixRecordsDirectory records(directory_, clock_);
    records.appendRow("new\r\n");
    EXPECT_EQ(c.after, contentOf("cycles.csv"));
  }
}

TEST_F(PosixRecordsDirectoryTest, AFileThatEndsInNoRowAtAllIsLeftAlone) {
  const std::string foreign = kHeader + std::string(100 * 1024, 'x');
  writeFile("cycles.csv", foreign);
  PosixRecordsDirectory records(directory_, clock_);
  EXPECT_EQ(75, errorNumberOf([&] { records.appendRow("new\r\n"); }));
  EXPECT_EQ(foreign, contentOf("cycles.csv"));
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
  records.keepCopy("20261224T101503+0100-A1B2.verif.txt", report);
  EXPECT_EQ(report, contentOf("20261224T101503+0100-A1B2.verif.txt"));

  // never replaced, not even by the same cycle's second try
  EXPECT_EQ(75,
            errorNumberOf([&] { records.keepCopy("20261224T101503+0100-A1B2.verif.txt", "x"); }));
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
  EXPECT_EQ(75, errorNumberOf([&] { records.appendRow("row\r\n"); }));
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

}  // namespace
}  // namespace k731
