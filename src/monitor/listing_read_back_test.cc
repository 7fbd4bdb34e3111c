#include "monitor/listing_read_back.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/operation_error.h"

namespace k731 {
namespace {

TEST(ListingReadBackTest, TheListingHoldsTheValuesReadBackInTheTransferFilesLines) {
  ListingReadBack readBack("&H1000");
  readBack.add("2,SPEED,1500", 0x1000, "1499", false);
  readBack.add("4,OFFSET,-1", 0x1002, "-2", false);
  EXPECT_EQ("&H1000\r\n2,SPEED,1499\r\n4,OFFSET,-2\r\n", readBack.listingText());
}

// A backup must hold what the controller holds: one byte that never answered readably
// and the listing is refused, naming the first such record and where it stands, so the
// operator knows which one to look at.
TEST(ListingReadBackTest, AnUnreadableByteRefusesTheListingNamingTheFirstRecord) {
  ListingReadBack readBack("&H1000");
  readBack.add("2,SPEED,1500", 0x1000, "1500", false);
  readBack.add("1,LIMIT,7", 0x1002, "0", true);
  readBack.add("4,OFFSET,-1", 0x1003, "0", true);
  try {
    readBack.listingText();
    FAIL() << "a listing with an unreadable byte was given out";
  } catch (const OperationError& error) {
    EXPECT_EQ(error_number::kDeviceFault, error.number());
    EXPECT_EQ("record LIMIT at 1002 gave no readable reply to \"R\"; the backup is not kept",
              error.diagnostic());
  }
}

}  // namespace
}  // namespace k731
