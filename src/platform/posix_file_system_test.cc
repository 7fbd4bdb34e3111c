#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/operation_error.h"
#include "platform/os_wait.h"
#include "platform/test_outcomes.h"
#include "testing/temp_directory.h"

namespace k731 {
namespace {

class PosixFileSystemTest : public TempDirectoryTest {
 protected:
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
  // /dev/full is a device, which createFile refuses; opened here, every write fails.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  auto file = adoptOutputDescriptor(UniqueFd(fd), "/dev/full");
  try {
    file->write("2,A,100\r\n");
    FAIL() << "no error";
  } catch (const OperationError& error) {
    EXPECT_EQ(61, error.number());
    EXPECT_NE(std::string::npos, error.diagnostic().find("/dev/full"));
  }
}

// The error of `operation` as number and diagnostic, for the failures that must say why.
template <typename Operation>
std::pair<int, std::string> failureOf(Operation&& operation) {
  try {
    operation();
  } catch (const OperationError& error) {
    return {error.number(), error.diagnostic()};
  }
  return {0, "no error"};
}

TEST_F(PosixFileSystemTest, ReadingRefusesAnythingButARegularFileWith75AndItsCause) {
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0644));
  ASSERT_EQ(0, ::mkdir(path("folder").c_str(), 0755));
  const struct {
    const char* target;  // what the listing name leads to
    const char* cause;
  } cases[] = {
      {"fifo", "a FIFO"},  // a blocking open would wait for a writer for ever
      {"/dev/zero", "a character device"},  // endless bytes
      {"/dev/null", "a character device"},
      {"folder", "a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string listing = path("518244.txt");
    std::filesystem::remove(listing);
    const std::string target = c.target[0] == '/' ? c.target : path(c.target);
    ASSERT_EQ(0, ::symlink(target.c_str(), listing.c_str()));
    for (const std::string& name : {listing, target}) {  // through the link and directly
      auto [number, diagnostic] = failureOf([&] { files_.readFile(name); });
      EXPECT_EQ(75, number);
      EXPECT_NE(std::string::npos, diagnostic.find(name + ": not a regular file but " + c.cause))
          << diagnostic;
    }
  }
}

TEST_F(PosixFileSystemTest, ReadingFollowsASymbolicLinkToARegularFile) {
  files_.createFile(path("examples.txt"))->write("&H1000\r\n");
  ASSERT_EQ(0, ::symlink(path("examples.txt").c_str(), path("518244.txt").c_str()));
  EXPECT_EQ("&H1000\r\n", files_.readFile(path("518244.txt")));
  ASSERT_EQ(0, ::symlink(path("missing.txt").c_str(), path("2207K4.txt").c_str()));
  EXPECT_EQ(53, errorNumberOf([&] { files_.readFile(path("2207K4.txt")); }));
}

TEST_F(PosixFileSystemTest, AListingLargerThanSixteenMebibytesIsRefusedUnread) {
  // Sparse files: no disk space, and the refusal is the size alone, not a read.
  for (off_t size : {off_t(kLargestListingBytes), off_t(kLargestListingBytes) + 1}) {
    SCOPED_TRACE(size);
    int fd = ::open(path("518244.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::ftruncate(fd, size));
    ::close(fd);
    if (size == off_t(kLargestListingBytes)) {
      EXPECT_EQ(kLargestListingBytes, files_.readFile(path("518244.txt")).size());
    } else {
      auto [number, diagnostic] = failureOf([&] { files_.readFile(path("518244.txt")); });
      EXPECT_EQ(75, number);
      EXPECT_NE(std::string::npos, diagnostic.find("listing too large")) << diagnostic;
    }
  }
}

// The names in the directory that were opened since the watch began, in order, as
// inotify tells them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, directory.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool works() const { return fd_ >= 0; }
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        names.emplace_back(event->len > 0 ? event->name : "");
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// What stands at a listing's name is looked at before it is opened: opening a FIFO
// wakes whoever waits to write it, and opening a device does things of its own (a
// terminal becomes the keyboard, a serial port raises its modem lines). A listing that
// is too large is refused by its size alone. Only the regular listing is opened.
TEST_F(PosixFileSystemTest, NothingButARegularListingIsOpened) {
  ASSERT_EQ(0, ::mkfifo(path("fifo.txt").c_str(), 0644));
  ASSERT_EQ(0, ::mkdir(path("folder.txt").c_str(), 0755));
  const int large = ::open(path("large.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_LE(0, large);
  ASSERT_EQ(0, ::ftruncate(large, off_t(kLargestListingBytes) + 1));  // sparse
  ::close(large);
  writeFile("518244.txt", "&H1000\r\n");
  OpenWatch watch(directory_);
  if (!watch.works()) GTEST_SKIP() << "no inotify here";

  for (const char* name : {"fifo.txt", "folder.txt", "large.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(75, errorNumberOf([&] { files_.readFile(path(name)); }));
    EXPECT_EQ(std::vector<std::string>{}, watch.opened());
  }
  EXPECT_EQ("&H1000\r\n", files_.readFile(path("518244.txt")));
  EXPECT_EQ(std::vector<std::string>{"518244.txt"}, watch.opened()) << "the watch sees opens";
}

// A file can grow while it is read, and a file of /proc says it is empty and reads on
// for gigabytes (/proc/self/pagemap); either is refused once more than 16 MiB came.
// Read in a child whose memory is bounded, so a reading that never stops fails the
// test instead of filling the workstation's memory (not under the address sanitizer,
// which needs far more address space than it uses).
TEST_F(PosixFileSystemTest, AFileThatReadsOnPastSixteenMebibytesIsRefused) {
  const std::string endless = "/proc/self/pagemap";
  struct stat info {};
  if (::stat(endless.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > off_t(kLargestListingBytes) || ::access(endless.c_str(), R_OK) != 0) {
    GTEST_SKIP() << endless << " is not a small-looking readable file here";
  }
  const pid_t child = ::fork();
  ASSERT_LE(0, child);
  if (child == 0) {
#ifndef __SANITIZE_ADDRESS__
    const rlimit memory{1u << 30, 1u << 30};
    if (::setrlimit(RLIMIT_AS, &memory) != 0) ::_exit(250);
#endif
    int status = 251;  // read to its end: not refused
    try {
      files_.readFile(endless);
    } catch (const OperationError& error) {
      const bool tooLarge = error.diagnostic().find("listing too large") != std::string::npos;
      status = tooLarge ? error.number() : 252;
    } catch (...) {
      status = 253;  // ran out of memory
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(75, WEXITSTATUS(status)) << "251: read whole; 252: another refusal; 253: no memory";
}

TEST_F(PosixFileSystemTest, CreatingRefusesAFifoOrDirectoryAtTheNameAndLeavesIt) {
  ASSERT_EQ(0, ::mkfifo(path("transfer.txt").c_str(), 0644));
  ASSERT_EQ(0, ::mkfifo(path("verif.tmp").c_str(), 0644));
  // A reader on the FIFO: a plain open would succeed and write into it.
  int reader = ::open(path("verif.tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  ASSERT_EQ(0, ::mkdir(path("trace").c_str(), 0755));
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      {"transfer.txt", "a FIFO"},  // no reader: a blocking open would wait for ever
      {"verif.tmp", "a FIFO"},
      {"trace", "a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool named : {false, true}) {
      auto [number, diagnostic] = failureOf([&] {
        named ? files_.createNamedFile(path(c.name)) : files_.createFile(path(c.name));
      });
      EXPECT_EQ(75, number);
      const std::string cause = std::string(": not a regular file but ") + c.cause;
      EXPECT_NE(std::string::npos, diagnostic.find(cause)) << diagnostic;
    }
  }
  char byte;
  EXPECT_EQ(0, ::read(reader, &byte, 1)) << "nothing was written into the FIFO";
  ::close(reader);
  struct stat info {};
  ASSERT_EQ(0, ::lstat(path("transfer.txt").c_str(), &info));
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "left as it was";
}

// The kind and link count of what stands at `name`, without following a link.
std::string shapeOf(const std::string& name) {
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  if (!S_ISREG(info.st_mode)) return "special";
  return "file with " + std::to_string(info.st_nlink) + " name(s)";
}

TEST_F(PosixFileSystemTest, CreatingReplacesALinkAndLeavesWhatItLedTo) {
  files_.createFile(path("other.txt"))->write("someone else's file\r\n");
  files_.createFile(path("518244.txt"))->write("&H1000\r\n2,A,100\r\n");
  const struct {
    const char* name;
    const char* target;
    bool hardLink;
  } cases[] = {
      {"transfer.txt", "other.txt", false},  // a symbolic link to a file elsewhere
      {"verif.tmp", "518244.txt", true},     // a second hard link of a listing
      {"dangling", "nowhere", false},        // a link to nothing: its target must not appear
      {"null", "/dev/null", false},          // a link to a device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.target[0] == '/' ? c.target : path(c.target);
    ASSERT_EQ(0, c.hardLink ? ::link(target.c_str(), path(c.name).c_str())
                            : ::symlink(target.c_str(), path(c.name).c_str()));
    ASSERT_NE("file with 1 name(s)", shapeOf(path(c.name)));
    auto file = files_.createFile(path(c.name));
    file->write("new\r\n");
    file->close();
    EXPECT_EQ("file with 1 name(s)", shapeOf(path(c.name)));
    EXPECT_EQ("new\r\n", contentOf(c.name));
  }
  EXPECT_EQ("someone else's file\r\n", contentOf("other.txt"));
  EXPECT_EQ("&H1000\r\n2,A,100\r\n", contentOf("518244.txt"));
  EXPECT_EQ("file with 1 name(s)", shapeOf(path("518244.txt")));
  EXPECT_EQ("missing", shapeOf(path("nowhere")));
}

TEST_F(PosixFileSystemTest, ANamedFileRefusesALinkAndRemovesNothing) {
  files_.createFile(path("other.txt"))->write("kept\r\n");
  ASSERT_EQ(0, ::symlink(path("other.txt").c_str(), path("line.trace").c_str()));
  ASSERT_EQ(0, ::link(path("other.txt").c_str(), path("second.trace").c_str()));
  const struct {
    const char* name;
    const char* kind;  // of link, as the refusal names it
  } links[] = {{"line.trace", "a symbolic link"}, {"second.trace", "a file with other hard links"}};
  for (const auto& link : links) {
    SCOPED_TRACE(link.name);
    auto [number, diagnostic] = failureOf([&] { files_.createNamedFile(path(link.name)); });
    EXPECT_EQ(75, number);
    EXPECT_EQ(path(link.name) + ": " + link.kind + ", never written through", diagnostic);
  }
  EXPECT_EQ("link", shapeOf(path("line.trace")));
  EXPECT_EQ("file with 2 name(s)", shapeOf(path("other.txt")));
  EXPECT_EQ("kept\r\n", contentOf("other.txt"));
  files_.createNamedFile(path("other.txt.new"))->write("a file of its own\r\n");
  EXPECT_EQ("a file of its own\r\n", contentOf("other.txt.new"));
}

// A trace the operator names again keeps the runs before: what the file holds stays and
// each write lands at its end, as a second writer's would; a link stays refused, and
// nothing else at the name is written into.
TEST_F(PosixFileSystemTest, AFileOpenedToAppendKeepsWhatItHeldAndRefusesLinks) {
  {
    auto first = files_.appendNamedFile(path("line.trace"));  // created
    first->write("run 1\n");
    first->close();
  }
  auto second = files_.appendNamedFile(path("line.trace"));
  auto other = files_.appendNamedFile(path("line.trace"));
  second->write("run 2\n");
  other->write("another writer\n");
  second->write("run 2 again\n");
  EXPECT_EQ("run 1\nrun 2\nanother writer\nrun 2 again\n", contentOf("line.trace"));
  EXPECT_EQ("file with 1 name(s)", shapeOf(path("line.trace")));

  ASSERT_EQ(0, ::symlink(path("line.trace").c_str(), path("link.trace").c_str()));
  ASSERT_EQ(0, ::link(path("line.trace").c_str(), path("hard.trace").c_str()));
  ASSERT_EQ(0, ::mkfifo(path("fifo.trace").c_str(), 0644));
  for (const char* name : {"link.trace", "hard.trace", "fifo.trace"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(75, failureOf([&] { files_.appendNamedFile(path(name)); }).first);
  }
  EXPECT_EQ("link", shapeOf(path("link.trace")));
  EXPECT_EQ("run 1\nrun 2\nanother writer\nrun 2 again\n", contentOf("line.trace"));
}

// In a child process: the termination signals installed and SIGTERM pending, as when
// the operator presses Ctrl-C while a file is read or written.
TEST_F(PosixFileSystemTest, APendingSignalEndsALongReadOrWriteBetweenParts) {
  const std::string big(300 * 1024, 'x');
  files_.createFile(path("518244.txt"))->write(big);
  EXPECT_EXIT(
      {
        installTerminationSignals();
        ::raise(SIGTERM);
        _exit(endStatusOf([&] { files_.readFile(path("518244.txt")); }) == 128 + SIGTERM ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The program that a signal ends still reads the cycle's small files for its records.
  files_.createFile(path("verif.tmp"))->write("report\r\n");
  EXPECT_EXIT(
      {
        installTerminationSignals();
        ::raise(SIGTERM);
        _exit(files_.readFile(path("verif.tmp")) == "report\r\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        installTerminationSignals();
        auto file = files_.createFile(path("transfer.txt"));
        ::raise(SIGTERM);
        file->write("a line goes out whole\r\n");  // the trace writes while signals wait
        if (endStatusOf([&] { file->write(big); }) != 128 + SIGTERM) _exit(1);
        _exit(contentOf("transfer.txt").size() < 23 + big.size() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace k731
