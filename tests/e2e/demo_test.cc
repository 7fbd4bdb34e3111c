// The README's demo line, scripts/demo, run as the operator would. It builds into build/
// with the default preset: after the test line has built it, that build has nothing to do.
#include <gtest/gtest.h>

#include "harness.h"

namespace k731e2e {
namespace {

TEST(DemoTest, DemoReachesVerifyOkAndQuittingLeavesNoProcess) {
  TempDir dir;
  const std::string source = K731_SOURCE_DIR;
  Loader demo(dir, source + "/scripts/demo", {}, source);
  ASSERT_TRUE(demo.shows("Then press any key to continue", 240s)) << "build or start of the demo";
  demo.type("x");
  ASSERT_TRUE(demo.shows(kModelPrompt));
  demo.type("1\r");
  ASSERT_TRUE(demo.shows("- Verify OK", 30s));
  ASSERT_TRUE(demo.shows(kQuitQuestion));
  demo.type("q");
  EXPECT_TRUE(demo.exitsWith(0));
  EXPECT_TRUE(processesInSession(demo.pid()).empty()) << "the simulator went with the demo";
}

}  // namespace
}  // namespace k731e2e
