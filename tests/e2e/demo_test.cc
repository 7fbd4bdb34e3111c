// The README's demo line, scripts/demo, run as the operator would. It builds into build/
// with the default preset, which can take long, so it runs only with K731_E2E_DEMO=1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"

namespace k731e2e {
namespace {

TEST(DemoTest, DemoReachesVerifyOkAndQuittingLeavesNoProcess) {
  if (std::getenv("K731_E2E_DEMO") == nullptr)
    GTEST_SKIP() << "set K731_E2E_DEMO=1 to run scripts/demo";
  TempDir dir;
  const std::string source = K731_SOURCE_DIR;
  Loader demo(dir, source + "/scripts/demo", {}, source);
  ASSERT_TRUE(demo.shows("Then press any key to continue", 50s)) << "build or start of the demo";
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
