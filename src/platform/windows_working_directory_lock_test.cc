#include "platform/working_directory_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/operation_error.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

// The loader runs in a fresh folder under the temporary folder, as an operator starts
// it in the folder of the listings; the folder is removed at the end.
class WindowsWorkingDirectoryLockTest : public ::testing::Test {
 protected:
  WindowsWorkingDirectoryLockTest() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    GetCurrentDirectoryA(MAX_PATH, previous_);
    directory_ = std::string(base) + "k731-lock-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount());
    CreateDirectoryA(directory_.c_str(), nullptr);
    SetCurrentDirectoryA(directory_.c_str());
  }
  ~WindowsWorkingDirectoryLockTest() override {
    SetCurrentDirectoryA(previous_);
    DeleteFileA((directory_ + "\\" + kLockFileName).c_str());
    RemoveDirectoryA((directory_ + "\\other").c_str());
    RemoveDirectoryA(directory_.c_str());
  }

  char previous_[MAX_PATH] = {};
  std::string directory_;
};

TEST_F(WindowsWorkingDirectoryLockTest, ASecondLoaderInTheFolderIsRefusedUntilTheFirstHasGone) {
  auto first = lockWorkingDirectory();
  try {
    lockWorkingDirectory();
    FAIL() << "a second lock was taken";
  } catch (const OperationError& error) {
    EXPECT_EQ(55, error.number());
    EXPECT_NE(std::string::npos, error.diagnostic().find("another loader")) << error.diagnostic();
  }
  first.reset();
  EXPECT_NE(nullptr, lockWorkingDirectory()) << "the folder is free once the first has gone";
}

TEST_F(WindowsWorkingDirectoryLockTest, LoadersInOtherFoldersDoNotMeet) {
  auto here = lockWorkingDirectory();
  ASSERT_TRUE(CreateDirectoryA("other", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("other"));
  {
    auto there = lockWorkingDirectory();
    EXPECT_NE(nullptr, there);
  }
  DeleteFileA(kLockFileName);
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
}

TEST_F(WindowsWorkingDirectoryLockTest, AFolderAtTheNameIsRefused) {
  ASSERT_TRUE(CreateDirectoryA(kLockFileName, nullptr));
  EXPECT_EQ(75, errorNumberOf([] { lockWorkingDirectory(); }));
  RemoveDirectoryA(kLockFileName);
}

}  // namespace
}  // namespace k731
