// The operator's keys at the real loader's key waits: a key typed before a screen was
// shown was meant for an earlier one and never answers it, so no verdict, box or
// connect screen is passed over unseen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace k731e2e {
namespace {

constexpr std::string_view kConnectScreen = "Then press any key to continue";
constexpr std::string_view kLoadingHeading = "- Loading Parameter Listing on the Controller";

// Paced at 9600 baud, so the key surely waits unread in the terminal for seconds before
// the quit question comes.
TEST_F(SimulatedControllerTest, KeyTypedDuringLoadingLeavesTheVerdictAndTheQuitQuestionStanding) {
  ASSERT_NO_FATAL_FAILURE(start({"--stuck", "1011"}, /*paced=*/true));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kLoadingHeading));
  loader->watchFor(std::string(kQuitQuestion));
  loader->type("q");
  const SteadyTime typed = now();

  ASSERT_TRUE(loader->shows(kQuitQuestion, kPacedCycleGuard));
  ASSERT_GT(secondsBetween(typed, *loader->firstSeen(std::string(kQuitQuestion))), 1.0)
      << "the q was typed well before the question";
  EXPECT_TRUE(loader->watchUntil(deadlineIn(1500ms))) << "the q typed early ended the program";
  EXPECT_TRUE(loader->screen().contains("- Verify Failed")) << loader->screen().dump();
  EXPECT_TRUE(loader->screen().contains(kQuitQuestion));

  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(6));
}

TEST_F(SimulatedControllerTest, KeyTypedBeforeTheErrorBoxLeavesItStanding) {
  std::filesystem::remove(dir.workFile("518244.txt"));
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows(kModelPrompt));
  loader->type("1\rx");  // the x goes ahead of the box that the missing listing brings

  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  EXPECT_TRUE(loader->watchUntil(deadlineIn(1s)));
  EXPECT_TRUE(showsErrorBox(loader->screen(), 53, "    File not Found !!!")) << "still standing";

  loader->type("k");
  EXPECT_TRUE(loader->shows(kConnectScreen));
  EXPECT_FALSE(loader->screen().contains("   Errore "));
}

// The y of "xy" at the quit question was typed before the next connect screen: reading
// the next controller waits for a key at that screen, as the controller may not even
// be connected yet.
TEST_F(SimulatedControllerTest, SecondKeyAtTheQuitQuestionDoesNotPassTheNextConnectScreen) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("xy");

  ASSERT_TRUE(loader->shows(kConnectScreen));
  EXPECT_TRUE(loader->watchUntil(deadlineIn(1500ms)));
  EXPECT_TRUE(showsConnectScreen(loader->screen()));
  EXPECT_FALSE(loader->screen().contains("- READING CONTROLLER INFORMATION: "))
      << "reading the next controller began without a key";

  loader->type("z");
  EXPECT_TRUE(loader->shows(kModelPrompt));
  EXPECT_EQ(finishedLog().requests["407 read"], 2) << "the listing code read once per cycle";
}

}  // namespace
}  // namespace k731e2e
