#include "paced_line.h"

#include <gtest/gtest.h>

namespace k731sim {
namespace {

using std::chrono::nanoseconds;

const TimePoint kStart = TimePoint{} + std::chrono::seconds(100);

TimePoint chars(double count) {
  return kStart + nanoseconds(static_cast<long long>(count * kWireCharTime.count()));
}

TEST(PacedLine, ReceivesOneCharacterPerCharacterTime) {
  PacedLine line(kWireCharTime);
  line.arrived("ABC", kStart);  // the pty hands over the whole burst at once
  EXPECT_EQ(chars(1), line.nextArrival());
  EXPECT_EQ(std::nullopt, line.takeArrived(chars(0.99)));
  EXPECT_EQ('A', line.takeArrived(chars(1)));
  EXPECT_EQ(std::nullopt, line.takeArrived(chars(1.5)));
  EXPECT_EQ('B', line.takeArrived(chars(2)));
  EXPECT_EQ('C', line.takeArrived(chars(10)));
  EXPECT_EQ(std::nullopt, line.nextArrival());
}

TEST(PacedLine, ABurstArrivingMidFrameQueuesBehindTheRest) {
  PacedLine line(kWireCharTime);
  line.arrived("AB", kStart);
  line.arrived("C", chars(0.5));  // written while A is still on the wire
  line.arrived("D", chars(10));   // written after a pause: starts when written
  EXPECT_EQ('A', line.takeArrived(chars(1)));
  EXPECT_EQ('B', line.takeArrived(chars(2)));
  EXPECT_EQ(std::nullopt, line.takeArrived(chars(2.9)));
  EXPECT_EQ('C', line.takeArrived(chars(3)));
  EXPECT_EQ(chars(11), line.nextArrival());
}

TEST(PacedLine, AReplyLeavesOnlyAfterTheWholeRequestArrived) {
  PacedLine line(kWireCharTime);
  line.arrived(std::string(9, 'x'), kStart);  // a nine-character request frame
  TimePoint now = kStart;
  for (int i = 0; i < 9; ++i) {
    now = *line.nextArrival();
    ASSERT_TRUE(line.takeArrived(now));
  }
  EXPECT_EQ(chars(9), now);
  line.send("OK", now);
  EXPECT_EQ("", line.dueToSend(chars(9.9)));
  EXPECT_EQ("O", line.dueToSend(chars(10)));
  EXPECT_EQ("OK", line.dueToSend(chars(11)));
  line.sent(1);
  EXPECT_EQ(chars(11), line.nextDeparture());
  line.sent(1);
  EXPECT_TRUE(line.nothingToSend());
}

TEST(PacedLine, ASecondReplyWaitsForTheFirst) {
  PacedLine line(kWireCharTime);
  line.send("AB", kStart);
  line.send("C", chars(0.5));
  line.send("D", chars(20));
  EXPECT_EQ("ABC", line.dueToSend(chars(3)));
  line.sent(3);
  EXPECT_EQ(chars(21), line.nextDeparture());
}

TEST(PacedLine, WithoutPacingEverythingIsDueAtOnce) {
  PacedLine line(nanoseconds::zero());
  line.arrived("ABC", kStart);
  EXPECT_EQ('A', line.takeArrived(kStart));
  EXPECT_EQ('B', line.takeArrived(kStart));
  line.send("XYZ", kStart);
  EXPECT_EQ("XYZ", line.dueToSend(kStart));
  // An explicit spacing still paces, as the endless reply does.
  line.sent(3);
  line.send("1", kStart, kWireCharTime);
  EXPECT_EQ(chars(1), line.nextDeparture());
}

}  // namespace
}  // namespace k731sim
