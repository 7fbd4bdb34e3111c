#include "platform/unique_fd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

// Every close() of this test program comes here first: it counts the closes of one
// descriptor and can make the next one say EINTR, as close may after a signal on
// Linux, where the descriptor is gone all the same.
namespace {
int watchedFd = -1;
int closesOfWatched = 0;
bool interruptNextClose = false;
}  // namespace

extern "C" int close(int fd) {
  using CloseFunction = int (*)(int);
  static const auto real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  if (fd != watchedFd || watchedFd < 0) return real(fd);
  ++closesOfWatched;
  const int result = real(fd);
  if (result == 0 && interruptNextClose) {
    interruptNextClose = false;
    errno = EINTR;
    return -1;
  }
  return result;
}

namespace k731 {
namespace {

class UniqueFdTest : public ::testing::Test {
 protected:
  void TearDown() override {
    watchedFd = -1;
    interruptNextClose = false;
  }
  // A fresh descriptor, watched.
  int openWatched() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    watchedFd = fd;
    closesOfWatched = 0;
    return fd;
  }
  static bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
};

TEST_F(UniqueFdTest, ClosesOnceWhenItGoes) {
  const int fd = openWatched();
  { UniqueFd owner(fd); }
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(1, closesOfWatched);
}

// The number of a closed descriptor goes to the next open: an owner that closed early
// must not close it again when it goes, or it closes someone else's file.
TEST_F(UniqueFdTest, AnOwnerThatClosedEarlyLeavesTheNextFileWithTheSameNumberOpen) {
  const int fd = openWatched();
  {
    UniqueFd owner(fd);
    EXPECT_EQ(0, owner.close());
    EXPECT_FALSE(owner.holds());
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(fd, next) << "the lowest free number comes back";
  }
  EXPECT_TRUE(isOpen(fd));
  EXPECT_EQ(1, closesOfWatched);
  watchedFd = -1;
  ::close(fd);
}

TEST_F(UniqueFdTest, AMovedFromOwnerClosesNothing) {
  const int fd = openWatched();
  UniqueFd taker;
  {
    UniqueFd owner(fd);
    UniqueFd second(std::move(owner));
    EXPECT_EQ(-1, owner.get());
    taker = std::move(second);
    EXPECT_EQ(-1, second.get());
  }
  EXPECT_TRUE(isOpen(fd)) << "the moved-from owners are gone, the descriptor is not";
  EXPECT_EQ(fd, taker.get());
  EXPECT_EQ(0, closesOfWatched);

  taker = UniqueFd();
  EXPECT_FALSE(isOpen(fd)) << "assigning over an owner closes what it held";
  EXPECT_EQ(1, closesOfWatched);
}

TEST_F(UniqueFdTest, ACloseThatSaysEintrIsNotRepeated) {
  const int fd = openWatched();
  {
    UniqueFd owner(fd);
    interruptNextClose = true;
    EXPECT_EQ(-1, owner.close());
    EXPECT_EQ(EINTR, errno) << "what close said is given to the caller";
    EXPECT_FALSE(owner.holds());
  }
  EXPECT_EQ(1, closesOfWatched);
}

TEST_F(UniqueFdTest, ReleaseHandsTheDescriptorOver) {
  const int fd = openWatched();
  {
    UniqueFd owner(fd);
    EXPECT_EQ(fd, owner.release());
  }
  EXPECT_TRUE(isOpen(fd));
  EXPECT_EQ(0, closesOfWatched);
  EXPECT_FALSE(UniqueFd(-1).holds()) << "a failed open's -1 is no descriptor";
  ::close(fd);
}

}  // namespace
}  // namespace k731
