#include "platform/kept_files_directory.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "testing/posix_disk_stub.h"
#include "testing/temp_directory.h"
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

// The temporary file of a loader killed while it wrote (its process number now this
// loader's) is taken away, not in the way; one that cannot be given a name goes too.
TEST_F(PosixKeptFilesDirectoryTest, NoTemporaryFileIsLeftOrInTheWay) {
  auto directory = openKeptFilesDirectory(directory_);
  const std::string partial = ".partial-" + std::to_string(::getpid()) + "-a.before.txt";
  writeFile(partial, "half of a killed loader's");
  EXPECT_EQ("a.before.txt", directory->keepNew("a.before.txt", "whole\r\n"));
  EXPECT_EQ("whole\r\n", contentOf("a.before.txt"));
  EXPECT_EQ(std::set<std::string>{"a.before.txt"}, names());

  for (int number = 2; number <= 100; ++number) writeFile(numberedName("a.before.txt", number), "");
  EXPECT_EQ(75, errorNumberOf([&] { directory->keepNew("a.before.txt", "no room\r\n"); }));
  EXPECT_EQ(0u, names().count(partial));
  EXPECT_EQ(100u, names().size());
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

// What reaches the disk, and what a disk unlike the test machine's does, through the
// stand-in of tests/disk_stub (the test runs itself again with it preloaded).
class KeptFilesOnTheDiskTest : public PosixKeptFilesDirectoryTest {
 protected:
  void SetUp() override {
    if (!diskStubPreloaded()) return;
    PosixKeptFilesDirectoryTest::SetUp();
    disk_ = std::make_unique<DiskStubWatch>(directory_);
  }
  void TearDown() override {
    disk_.reset();
    PosixKeptFilesDirectoryTest::TearDown();
  }
  std::string partial(const std::string& name) const {
    return ".partial-" + std::to_string(::getpid()) + "-" + name;
  }

  std::unique_ptr<DiskStubWatch> disk_;
};

// The file and then its name are on the disk when keepNew returns: a backup is kept
// before the first "E", and a power cut after that must not lose its name.
TEST_F(KeptFilesOnTheDiskTest, AKeptFileAndItsNameAreSyncedBeforeItIsReturned) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  auto directory = openKeptFilesDirectory(directory_);
  disk_->takeLog();
  directory->keepNew("a.before.txt", "first\r\n");
  EXPECT_EQ(DiskStubWatch::Events({"write " + partial("a.before.txt") + " 7",
                                   "fsync " + partial("a.before.txt"), "fsync ."}),
            disk_->takeLog());
}

// A USB stick's FAT has no hard links: link gives EPERM, and the file gets its name by
// a rename, only ever to a name that is free.
TEST_F(KeptFilesOnTheDiskTest, WithoutHardLinksAFileIsRenamedAndNeverReplacesOne) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  disk_->fail("linkat * EPERM");
  auto directory = openKeptFilesDirectory(directory_);
  EXPECT_EQ("a.before.txt", directory->keepNew("a.before.txt", "first\r\n"));
  EXPECT_EQ("a-2.before.txt", directory->keepNew("a.before.txt", "second\r\n"));
  EXPECT_EQ("first\r\n", contentOf("a.before.txt"));
  EXPECT_EQ("second\r\n", contentOf("a-2.before.txt"));
  EXPECT_EQ((std::set<std::string>{"a.before.txt", "a-2.before.txt"}), names());
}

// A directory a file system cannot sync (EINVAL) keeps its names another way; any
// other failure of the directory, of the file's close or of taking its temporary name
// away means the file is not known to be kept, and it is not left under its name.
TEST_F(KeptFilesOnTheDiskTest, TheDirectoryOperationsOwnFailuresAreTold) {
  if (!diskStubPreloaded()) {
    EXPECT_TRUE(passesWithTheDiskStubPreloaded());
    return;
  }
  struct Case {
    const char* what;
    std::string failure;
    int number;                  ///< 0: kept
    std::set<std::string> left;  ///< the names there afterwards
  };
  const std::string temporary = partial("b.before.txt");
  const Case cases[] = {
      {"the directory cannot be synced at all", "fsync . EINVAL", 0, {"b.before.txt"}},
      {"the directory's sync fails", "fsync . EIO", 75, {}},
      {"the file's close fails", "close " + temporary + " EIO", 75, {}},
      {"the temporary name cannot be taken away", "unlinkat " + temporary + " EIO", 75,
       {temporary}},  // the disk refuses; the name of a kept file is not left though
  };
  auto directory = openKeptFilesDirectory(directory_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk_->fail(c.failure);
    const int number = errorNumberOf([&] { directory->keepNew("b.before.txt", "b\r\n"); });
    disk_->fail("");
    EXPECT_EQ(c.number, number);
    EXPECT_EQ(c.left, names());
    if (number == 0) {
      EXPECT_EQ("b\r\n", contentOf("b.before.txt"));
    }
    for (const std::string& name : names()) std::filesystem::remove(path(name));
  }
}

}  // namespace
}  // namespace k731
