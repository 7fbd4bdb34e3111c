#include <gtest/gtest.h>

#include "testing/windows_temp_folder.h"
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "records/records_directory.h"
#include "records/service_record.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/operation_error.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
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

int openingError(const std::string& path, Clock& clock) {
  try {
    openRecordsDirectory(path, clock, {});
  } catch (const OperationError& error) {
    return error.number();
  }
  return 0;
}

class WindowsRecordsDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(directory_.c_str())) << "no folder of its own";
  }
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(directory_ + "\\" + name, std::ios::binary) << content;
  }
  std::string contentIn(const std::string& name) const {
    return contentOf(directory_ + "\\" + name);
  }
  bool exists(const std::string& name) const {
    return GetFileAttributesA((directory_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Another loader in its turn: cycles.csv open, and locked whole, as a turn locks it.
  HANDLE holdTurn() const {
    const HANDLE holder = CreateFileA((directory_ + "\\cycles.csv").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    if (holder == INVALID_HANDLE_VALUE ||
        !LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      ADD_FAILURE() << "cycles.csv not held: " << GetLastError();
    }
    return holder;
  }

  WindowsTempFolder folder_{"k731-records"};  // a fresh folder, removed whole at the end
  const std::string directory_ = folder_.path();
  SteadyClock clock_;
};

// The header once, then each row whole after the one before.
TEST_F(WindowsRecordsDirectoryTest, RowsFollowOneHeader) {
  std::vector<std::string> notices;
  const auto noted = [&](const std::string& notice) { notices.push_back(notice); };
  auto records = openRecordsDirectory(directory_, clock_, noted);
  records->appendRow("first\r\n");
  auto later = openRecordsDirectory(directory_, clock_, noted);
  later->appendRow("second\r\n");
  EXPECT_EQ(serviceRecordHeader() + "first\r\nsecond\r\n", contentOf(directory_ + "\\cycles.csv"));
  EXPECT_EQ(std::vector<std::string>{}, notices) << "an empty file is this loader's, not moved aside";
  EXPECT_FALSE(exists("cycles-1.csv"));
}

TEST_F(WindowsRecordsDirectoryTest, ACopyIsNewAndNeverReplacesAFile) {
  auto records = openRecordsDirectory(directory_, clock_, {});
  EXPECT_TRUE(records->keepCopy("a.verif.txt", "report\r\n"));
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
  EXPECT_FALSE(records->keepCopy("a.verif.txt", "other"));
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
}

// A last line without its line end stays; the row goes on a line of its own below it,
// after the LF that a last CR lacks or a whole CR LF.
TEST_F(WindowsRecordsDirectoryTest, ALastLineWithoutItsEndStays) {
  const std::string rows = serviceRecordHeader() + "row 1\r\nrow 2,2026-";
  for (const char* end : {"", "\r"}) {
    SCOPED_TRACE(end);
    writeFile("cycles.csv", rows + end);
    auto records = openRecordsDirectory(directory_, clock_, {});
    records->appendRow("new\r\n");
    EXPECT_EQ(rows + "\r\nnew\r\n", contentIn("cycles.csv"));
  }
}

// A file of another header goes aside whole to the first free name, said in a notice.
TEST_F(WindowsRecordsDirectoryTest, AFileOfAnotherHeaderIsMovedAsideWhole) {
  const std::string earlier = "start,end,port\r\nan earlier row\r\n";
  writeFile("cycles.csv", earlier);
  writeFile("cycles-1.csv", "someone else's");
  std::vector<std::string> notices;
  auto records = openRecordsDirectory(
      directory_, clock_, [&](const std::string& notice) { notices.push_back(notice); });
  records->appendRow("new\r\n");
  EXPECT_EQ(std::vector<std::string>{movedAsideNotice(directory_ + "\\cycles-2.csv")}, notices);
  EXPECT_EQ(earlier, contentIn("cycles-2.csv"));
  EXPECT_EQ("someone else's", contentIn("cycles-1.csv"));
  EXPECT_EQ(serviceRecordHeader() + "new\r\n", contentIn("cycles.csv"));
}

// Said at the start, while the loader can say so, not at the first verdict.
TEST_F(WindowsRecordsDirectoryTest, AFileOfAnotherHeaderIsMovedAsideAtTheOpen) {
  writeFile("cycles.csv", "start,end,port\r\n");
  std::vector<std::string> notices;
  auto records = openRecordsDirectory(
      directory_, clock_, [&](const std::string& notice) { notices.push_back(notice); });
  EXPECT_EQ(std::vector<std::string>{movedAsideNotice(directory_ + "\\cycles-1.csv")}, notices);
  EXPECT_EQ("start,end,port\r\n", contentIn("cycles-1.csv"));
}

// Another loader moves cycles.csv aside and begins a new one while this loader waits
// for its turn on the old file: the row goes into the file at the name, not the old.
TEST_F(WindowsRecordsDirectoryTest, ARowWaitingWhileTheFileIsMovedAsideGoesIntoTheNewOne) {
  SleepHookClock clock;
  auto records = openRecordsDirectory(directory_, clock, {});
  writeFile("cycles.csv", serviceRecordHeader() + "row 1\r\n");
  const HANDLE holder = holdTurn();
  clock.whileAsleep = [&] {
    EXPECT_TRUE(MoveFileExA((directory_ + "\\cycles.csv").c_str(), (directory_ + "\\cycles-1.csv").c_str(), 0))
        << GetLastError();
    writeFile("cycles.csv", serviceRecordHeader() + "theirs\r\n");
    CloseHandle(holder);  // the other loader's turn ends
  };
  records->appendRow("ours\r\n");
  EXPECT_EQ(nullptr, clock.whileAsleep) << "the row did wait";
  EXPECT_EQ(serviceRecordHeader() + "row 1\r\n", contentIn("cycles-1.csv"));
  EXPECT_EQ(serviceRecordHeader() + "theirs\r\nours\r\n", contentIn("cycles.csv"));
}

TEST_F(WindowsRecordsDirectoryTest, WaitsForAnotherLoadersTurnOnlySoLong) {
  FakeClock clock;
  auto records = openRecordsDirectory(directory_, clock, {});
  const HANDLE holder = holdTurn();
  EXPECT_EQ(70, errorNumberOf([&] { records->appendRow("row\r\n"); }));
  EXPECT_EQ(std::chrono::seconds(5), clock.elapsed());
  EXPECT_EQ("", contentIn("cycles.csv"));
  CloseHandle(holder);
  records->appendRow("row\r\n");
  EXPECT_EQ(serviceRecordHeader() + "row\r\n", contentIn("cycles.csv"));
}

TEST_F(WindowsRecordsDirectoryTest, ADirectoryThatCannotTakeRecordsIsRefused) {
  const int missing = openingError(directory_ + "\\missing", clock_);
  EXPECT_TRUE(missing == 53 || missing == 76) << missing;  // not found, path not found
  std::ofstream(directory_ + "\\file") << "x";
  EXPECT_EQ(76, openingError(directory_ + "\\file", clock_));
}

}  // namespace
}  // namespace k731
