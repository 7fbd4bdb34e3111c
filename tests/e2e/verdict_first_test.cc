// A records directory that fills up while a cycle runs: the controller was loaded and
// verified, so the screen shows the verdict, and beneath it that the cycle's record
// could not be kept; the run ends with the records' status, 7.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

using VerdictFirstTest = SimulatedControllerTest;

TEST_F(VerdictFirstTest, ARecordsDiskFullAtTheVerdictLeavesTheVerdictShown) {
  K731_SKIP_ON_WINDOWS(
      "the persistent server of scripts/wine-masked, in a mount namespace of its own, never "
      "sees a file system mounted after its start");
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  mount = std::make_unique<TmpfsMount>(records, "size=64k");
  if (!mount->mounted()) GTEST_SKIP() << "no tmpfs for the records: " << mount->problem();
  ASSERT_NO_FATAL_FAILURE(start({}, false, {"--records", records}));
  // The directory takes records at the start; it is full once the model is asked for.
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  struct statvfs space {};
  ASSERT_EQ(0, ::statvfs(records.c_str(), &space));
  writeFile(records + "/filler", std::string(space.f_bavail * space.f_frsize, 'F'));
  ASSERT_EQ(0, ::statvfs(records.c_str(), &space));
  ASSERT_EQ(0u, space.f_bavail) << "the records disk is full";
  loader->type("1\r");

  // The whole failure, its line with the number and the path last.
  ASSERT_TRUE(loader->shows("  error 61: disk full: " + records + "/"));
  const auto verdict = loader->screen().find("- Verify OK");
  const auto failure = loader->screen().find("- The record of this cycle could not be kept:");
  ASSERT_TRUE(verdict) << loader->screen().dump();
  EXPECT_GT(failure->first, verdict->first) << "beneath the verdict";
  EXPECT_EQ(0u, loader->screen().rowText(failure->first + 1).rfind("  error 61: disk full: " + records + "/", 0))
      << loader->screen().dump();
  EXPECT_FALSE(loader->everShown("   Errore ")) << "no box hides the verdict";
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(7));
  std::string said;
  ASSERT_TRUE(unwrappedErrorLines(loader->errorOutput(), said));
  EXPECT_EQ(0u, said.rfind("k731-loader: verified OK\n"
                           "k731-loader: the cycle's record was not kept: error 61: disk full: " +
                               records + "/",
                           0))
      << said;
}

}  // namespace
}  // namespace k731e2e
