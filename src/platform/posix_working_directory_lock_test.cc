#include "platform/working_directory_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/operation_error.h"
#include "testing/temp_directory.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

// Each test runs its loader in a directory of its own, as an operator starts one.
class WorkingDirectoryLockTest : public TempDirectoryTest {
 protected:
  void SetUp() override {
    TempDirectoryTest::SetUp();
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(nullptr, previous);
    previous_ = previous;
    ::free(previous);
    ASSERT_EQ(0, ::chdir(directory_.c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, ::chdir(previous_.c_str()));
    TempDirectoryTest::TearDown();
  }

  std::string previous_;
};

TEST_F(WorkingDirectoryLockTest, ASecondLoaderInTheDirectoryIsRefusedUntilTheFirstHasGone) {
  auto first = lockWorkingDirectory();
  try {
    lockWorkingDirectory();
    FAIL() << "a second lock was taken";
  } catch (const OperationError& error) {
    EXPECT_EQ(55, error.number());
    EXPECT_NE(std::string::npos, error.diagnostic().find("another loader")) << error.diagnostic();
  }
  first.reset();
  EXPECT_NE(nullptr, lockWorkingDirectory()) << "the directory is free once the first has gone";
}

TEST_F(WorkingDirectoryLockTest, LoadersInOtherDirectoriesDoNotMeet) {
  auto here = lockWorkingDirectory();
  ASSERT_EQ(0, ::mkdir("other", 0755));
  ASSERT_EQ(0, ::chdir("other"));
  EXPECT_NE(nullptr, lockWorkingDirectory());
  ASSERT_EQ(0, ::chdir(".."));
}

// A loader killed outright cannot let go of anything itself: the system does.
TEST_F(WorkingDirectoryLockTest, AKilledLoaderLeavesTheDirectoryFree) {
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto held = lockWorkingDirectory();
      const char mark = 'L';
      (void)!::write(ready[1], &mark, 1);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(ready[1]);
  char mark = 0;
  ASSERT_EQ(1, ::read(ready[0], &mark, 1));  // the child holds the lock now
  ::close(ready[0]);
  EXPECT_EQ(55, errorNumberOf([] { lockWorkingDirectory(); }));
  ASSERT_EQ(0, ::kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_NE(nullptr, lockWorkingDirectory());
}

TEST_F(WorkingDirectoryLockTest, ANameThatIsNoFileOfItsOwnIsRefused) {
  writeFile("elsewhere", "kept");
  ASSERT_EQ(0, ::symlink("elsewhere", kLockFileName));
  EXPECT_EQ(75, errorNumberOf([] { lockWorkingDirectory(); }));
  EXPECT_EQ("kept", contentOf("elsewhere"));
  ASSERT_EQ(0, ::unlink(kLockFileName));

  ASSERT_EQ(0, ::mkfifo(kLockFileName, 0644));
  EXPECT_EQ(75, errorNumberOf([] { lockWorkingDirectory(); })) << "a FIFO does not hold the start";
  ASSERT_EQ(0, ::unlink(kLockFileName));

  ASSERT_EQ(0, ::mkdir(kLockFileName, 0755));
  EXPECT_EQ(75, errorNumberOf([] { lockWorkingDirectory(); }));
}

}  // namespace
}  // namespace k731
