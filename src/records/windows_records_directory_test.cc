#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/records_directory.h"
#include "records/service_record.h"
#include "platform/clock.h"
#include "platform/operation_error.h"

namespace k731 {
namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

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
    char base[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, base));
    directory_ = std::string(base) + "k731-records-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(directory_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const char* name :
         {"cycles.csv", "cycles-1.csv", "cycles-2.csv", "a.verif.txt", "file"}) {
      DeleteFileA((directory_ + "\\" + name).c_str());
    }
    RemoveDirectoryA(directory_.c_str());
  }
  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(directory_ + "\\" + name, std::ios::binary) << content;
  }
  std::string contentIn(const std::string& name) const {
    return contentOf(directory_ + "\\" + name);
  }

  std::string directory_;
  SteadyClock clock_;
};

// The header once, then each row whole after the one before.
TEST_F(WindowsRecordsDirectoryTest, RowsFollowOneHeader) {
  auto records = openRecordsDirectory(directory_, clock_, {});
  records->appendRow("first\r\n");
  auto later = openRecordsDirectory(directory_, clock_, {});
  later->appendRow("second\r\n");
  EXPECT_EQ(serviceRecordHeader() + "first\r\nsecond\r\n", contentOf(directory_ + "\\cycles.csv"));
}

TEST_F(WindowsRecordsDirectoryTest, ACopyIsNewAndNeverReplacesAFile) {
  auto records = openRecordsDirectory(directory_, clock_, {});
  EXPECT_TRUE(records->keepCopy("a.verif.txt", "report\r\n"));
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
  EXPECT_FALSE(records->keepCopy("a.verif.txt", "other"));
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
}

// A last line without its line end stays; the row goes on a line of its own below it.
TEST_F(WindowsRecordsDirectoryTest, ALastLineWithoutItsEndStays) {
  writeFile("cycles.csv", serviceRecordHeader() + "row 1\r\nrow 2,2026-");
  auto records = openRecordsDirectory(directory_, clock_, {});
  records->appendRow("new\r\n");
  EXPECT_EQ(serviceRecordHeader() + "row 1\r\nrow 2,2026-\r\nnew\r\n", contentIn("cycles.csv"));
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

TEST_F(WindowsRecordsDirectoryTest, ADirectoryThatCannotTakeRecordsIsRefused) {
  const int missing = openingError(directory_ + "\\missing", clock_);
  EXPECT_TRUE(missing == 53 || missing == 76) << missing;  // not found, path not found
  std::ofstream(directory_ + "\\file") << "x";
  EXPECT_EQ(76, openingError(directory_ + "\\file", clock_));
}

}  // namespace
}  // namespace k731
