#include "platform/kept_files_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "testing/windows_temp_folder.h"

#include <string>

#include "platform/test_outcomes.h"

namespace k731 {
namespace {

// A fresh folder under the temporary folder, removed with its files at the end.
class WindowsKeptFilesDirectoryTest : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) const {
    const HANDLE file = CreateFileA((directory_ + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  std::string bytesOf(const std::string& name) const {
    const HANDLE file = CreateFileA((directory_ + "\\" + name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(none)";
    char buffer[256];
    DWORD got = 0;
    ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    return std::string(buffer, got);
  }
  int filesIn() const {
    int count = 0;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((directory_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
  }

  WindowsTempFolder folder_{"k731-kept"};  // a fresh folder, removed whole at the end
  const std::string directory_ = folder_.path();
};

TEST_F(WindowsKeptFilesDirectoryTest, AFileIsKeptWholeAndNeverReplaced) {
  auto directory = openKeptFilesDirectory(directory_);
  EXPECT_EQ(0, filesIn()) << "the probe is gone";
  EXPECT_EQ("a.before.txt", directory->keepNew("a.before.txt", "first\r\n"));
  EXPECT_EQ("a-2.before.txt", directory->keepNew("a.before.txt", "second\r\n"));
  EXPECT_EQ("first\r\n", bytesOf("a.before.txt"));
  EXPECT_EQ("second\r\n", bytesOf("a-2.before.txt"));
  EXPECT_EQ(2, filesIn()) << "no temporary name left behind";
}

// The temporary file of a loader ended while it wrote (its process number now this
// loader's) is taken away, not in the way; the hundredth name is still tried, and a file
// that cannot be given a name leaves no temporary file either.
TEST_F(WindowsKeptFilesDirectoryTest, NoTemporaryFileIsLeftOrInTheWay) {
  auto directory = openKeptFilesDirectory(directory_);
  const std::string partial = ".partial-" + std::to_string(GetCurrentProcessId()) + "-a.before.txt";
  ASSERT_NO_FATAL_FAILURE(put(partial, "half of an ended loader's"));
  EXPECT_EQ("a.before.txt", directory->keepNew("a.before.txt", "whole\r\n"));
  EXPECT_EQ("whole\r\n", bytesOf("a.before.txt"));
  EXPECT_EQ(1, filesIn());

  for (int number = 2; number < 100; ++number) put(numberedName("a.before.txt", number), "");
  EXPECT_EQ("a-100.before.txt", directory->keepNew("a.before.txt", "last\r\n"));
  EXPECT_EQ(75, errorNumberOf([&] { directory->keepNew("a.before.txt", "no room\r\n"); }));
  EXPECT_EQ("(none)", bytesOf(partial));
  EXPECT_EQ(100, filesIn());
}

TEST_F(WindowsKeptFilesDirectoryTest, WhatCannotBeAKeptFileIsRefused) {
  EXPECT_NE(0, errorNumberOf([&] { openKeptFilesDirectory(directory_ + "\\missing"); }));
  auto directory = openKeptFilesDirectory(directory_);
  for (const char* name : {"", "..\\escape.txt", "sub/name.txt", ".hidden", "C:name"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(64, errorNumberOf([&] { directory->keepNew(name, "x"); }));
  }
}

}  // namespace
}  // namespace k731
