#include "platform/kept_files_directory.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/temp_directory_testing.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

class PosixKeptFilesDirectoryTest : public TempDirectoryTest {
 protected:
  std::set<std::string> names() const {
    std::set<std::string> found;
    DIR* listing = ::opendir(directory_.c_str());
    while (dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.insert(name);
    }
    ::closedir(listing);
    return found;
  }
};

TEST_F(PosixKeptFilesDirectoryTest, AFileIsKeptWholeAndNeverReplaced) {
  auto directory = openKeptFilesDirectory(directory_);
  EXPECT_EQ(std::set<std::string>{}, names()) << "the probe is gone";
  EXPECT_EQ("a.before.txt", directory->keepNew("a.before.txt", "first\r\n"));
  EXPECT_EQ("a-2.before.txt", directory->keepNew("a.before.txt", "second\r\n"));
  EXPECT_EQ("a-3.before.txt", directory->keepNew("a.before.txt", "third\r\n"));
  EXPECT_EQ("first\r\n", contentOf("a.before.txt"));
  EXPECT_EQ("second\r\n", contentOf("a-2.before.txt"));
  EXPECT_EQ((std::set<std::string>{"a.before.txt", "a-2.before.txt", "a-3.before.txt"}), names())
      << "no temporary name left behind";
}

// A full disk while the file is written: nothing of it is left, under any name. The
// file size limit stands in for the full disk.
TEST_F(PosixKeptFilesDirectoryTest, AFileThatDoesNotFitLeavesNothing) {
  auto directory = openKeptFilesDirectory(directory_);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &before));
  rlimit limit{}, saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  limit = saved;
  limit.rlim_cur = 100;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  const int number = errorNumberOf([&] { directory->keepNew("b.before.txt", std::string(1000, 'x')); });
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &saved));
  ASSERT_EQ(0, ::sigaction(SIGXFSZ, &before, nullptr));
  EXPECT_NE(0, number);
  EXPECT_EQ(std::set<std::string>{}, names());
}

TEST_F(PosixKeptFilesDirectoryTest, WhatCannotBeAKeptFileIsRefused) {
  EXPECT_NE(0, errorNumberOf([&] { openKeptFilesDirectory(path("missing")); }));
  writeFile("plain", "x");
  EXPECT_NE(0, errorNumberOf([&] { openKeptFilesDirectory(path("plain")); }));
  auto directory = openKeptFilesDirectory(directory_);
  for (const char* name : {"", "../escape.txt", "sub/name.txt", ".hidden"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(64, errorNumberOf([&] { directory->keepNew(name, "x"); }));
  }
}

TEST(NumberedNameTest, TheNumberGoesBeforeTheFirstDot) {
  EXPECT_EQ("a.before.txt", numberedName("a.before.txt", 1));
  EXPECT_EQ("20261224T101503+0100-SN1-2.before.txt",
            numberedName("20261224T101503+0100-SN1.before.txt", 2));
  EXPECT_EQ("plain-12", numberedName("plain", 12));
}

}  // namespace
}  // namespace k731
