// One loader per working directory: a second one started there, by a second bench
// running the same script, would write its own controller's transfer.txt over the
// first one's, and the first would load it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

class WorkingDirectoryTest : public SimulatedControllerTest {};

TEST_F(WorkingDirectoryTest, ASecondLoaderInTheDirectoryIsRefusedAndTheFirstLoadsItsOwn) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Loading Parameter Listing on the Controller"));

  Simulator other(dir, {"--serial", "SN99999999", "--crc", "7777"});
  Loader second(dir, {"--port", other.device(), "--model", "1", "--once"}, Keyboard::kPipe);
  EXPECT_TRUE(second.exitsWith(2));
  EXPECT_EQ("k731-loader: k731-loader.lock: another loader is working in this directory\n",
            second.errorOutput());
  EXPECT_EQ("", second.output()) << "no screen";

  ASSERT_TRUE(loader->shows(std::string(kQuitQuestion)));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  // The first controller's structure CRC (1A2F) and serial number (SN01234567) in
  // transfer.txt, not the second one's.
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(154u, loaded.size());
  EXPECT_EQ("6703", loaded[1].value);
  EXPECT_EQ("12337", loaded[20].value);  // "01"
  EXPECT_EQ("13879", loaded[23].value);  // "67"
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(0));

  Loader next(dir, {"--port", other.device(), "--model", "1", "--once"}, Keyboard::kPipe);
  EXPECT_TRUE(next.exitsWith(0, 60s)) << "the directory is free once the first has ended; "
                                         "the bound only a hang reaches";
}

// A check loads nothing but still writes transfer.txt and verif.tmp in the directory,
// so it takes its turn there; an identification writes nothing there and runs beside
// a loader.
TEST_F(WorkingDirectoryTest, ACheckWaitsForTheDirectoryAndAnIdentificationDoesNot) {
  K731_SKIP_ON_WINDOWS("the other loader's lock is a POSIX flock, which the Windows program's lock "
                       "(LockFileEx, under wine) does not see; the Windows lock is unit-tested");
  const int held = ::open(dir.workFile("k731-loader.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB)) << "the other loader's lock";
  Simulator controller(dir, {});
  ASSERT_FALSE(controller.device().empty()) << controller.errorOutput();

  Loader check(dir, {"--port", controller.device(), "--model", "1", "--verify-only", "--once"},
               Keyboard::kPipe);
  EXPECT_TRUE(check.exitsWith(2));
  EXPECT_EQ("k731-loader: k731-loader.lock: another loader is working in this directory\n",
            check.errorOutput());

  Loader identify(dir, {"--port", controller.device(), "--identify", "--once"}, Keyboard::kPipe);
  identify.closeKeyboard();
  EXPECT_TRUE(identify.exitsWith(0)) << identify.errorOutput();
  ::close(held);
}

}  // namespace
}  // namespace k731e2e
