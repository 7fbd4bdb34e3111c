#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cycle/records_directory.h"
#include "cycle/service_record.h"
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
    openRecordsDirectory(path, clock);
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
    for (const char* name : {"cycles.csv", "a.verif.txt", "file"}) {
      DeleteFileA((directory_ + "\\" + name).c_str());
    }
    RemoveDirectoryA(directory_.c_str());
  }
  std::string directory_;
  SteadyClock clock_;
};

// The header once, then each row whole after the one before.
TEST_F(WindowsRecordsDirectoryTest, RowsFollowOneHeader) {
  auto records = openRecordsDirectory(directory_, clock_);
  records->appendRow("first\r\n");
  auto later = openRecordsDirectory(directory_, clock_);
  later->appendRow("second\r\n");
  EXPECT_EQ(serviceRecordHeader() + "first\r\nsecond\r\n", contentOf(directory_ + "\\cycles.csv"));
}

TEST_F(WindowsRecordsDirectoryTest, ACopyIsNewAndNeverReplacesAFile) {
  auto records = openRecordsDirectory(directory_, clock_);
  records->keepCopy("a.verif.txt", "report\r\n");
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
  EXPECT_THROW(records->keepCopy("a.verif.txt", "other"), OperationError);
  EXPECT_EQ("report\r\n", contentOf(directory_ + "\\a.verif.txt"));
}

TEST_F(WindowsRecordsDirectoryTest, ADirectoryThatCannotTakeRecordsIsRefused) {
  const int missing = openingError(directory_ + "\\missing", clock_);
  EXPECT_TRUE(missing == 53 || missing == 76) << missing;  // not found, path not found
  std::ofstream(directory_ + "\\file") << "x";
  EXPECT_EQ(76, openingError(directory_ + "\\file", clock_));
}

}  // namespace
}  // namespace k731
