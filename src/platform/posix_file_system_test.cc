#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/operation_error.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

// Each test works in its own directory under /tmp, removed afterwards.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/k731-files-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    directory_ = pattern;
  }
  void TearDown() override {
    if (directory_.empty()) return;
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(directory_);
  }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  std::string contentOf(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }


  std::string directory_;
  PosixFileSystem files_;
};

TEST_F(PosixFileSystemTest, WritesAndReadsBackEveryByte) {
  std::string bytes = "4096\r\n2,A,100\r\n";
  bytes += std::string("\0\x1a\xff", 3);
  bytes += std::string(20000, 'x');  // more than one read buffer

  auto file = files_.createFile(path("transfer.txt"));
  file->write(bytes.substr(0, 7));
  EXPECT_EQ(bytes.substr(0, 7), contentOf("transfer.txt")) << "written at once, not buffered";
  file->write(bytes.substr(7));
  file->close();
  file->close();  // a second close does nothing

  EXPECT_EQ(bytes, files_.readFile(path("transfer.txt")));
}

TEST_F(PosixFileSystemTest, CreatingReplacesAnEarlierFile) {
  files_.createFile(path("verif.tmp"))->write("a long earlier report\r\n");
  auto file = files_.createFile(path("verif.tmp"));
  file->write("new\r\n");
  file.reset();  // the destructor closes
  EXPECT_EQ("new\r\n", contentOf("verif.tmp"));
}

TEST_F(PosixFileSystemTest, FailuresCarryTheirErrorNumbers) {
  EXPECT_EQ(53, errorNumberOf([&] { files_.readFile(path("518244.txt")); }));
  EXPECT_EQ(53, errorNumberOf([&] { files_.createFile(path("no-such-dir/transfer.txt")); }));

  files_.createFile(path("plain"))->close();
  EXPECT_EQ(76, errorNumberOf([&] { files_.createFile(path("plain/transfer.txt")); }));
  EXPECT_EQ(76, errorNumberOf([&] { files_.readFile(path("plain/518244.txt")); }));
}

TEST_F(PosixFileSystemTest, AnUnwritableDirectoryIs70) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is not stopped by permissions";
  ASSERT_EQ(0, ::chmod(directory_.c_str(), 0500));
  EXPECT_EQ(70, errorNumberOf([&] { files_.createFile(path("transfer.txt")); }));
}

TEST(PosixOutputFile, AFullDiskIs61OnWrite) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  PosixFileSystem files;
  // Creating /dev/full opens it (O_TRUNC does nothing on a device); every write fails.
  auto file = files.createFile("/dev/full");
  try {
    file->write("2,A,100\r\n");
    FAIL() << "no error";
  } catch (const OperationError& error) {
    EXPECT_EQ(61, error.number());
    EXPECT_NE(std::string::npos, error.diagnostic().find("/dev/full"));
  }
}

}  // namespace
}  // namespace k731
