#include "listing_memory.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace k731sim {
namespace {

using Memory = std::map<std::uint16_t, std::uint8_t>;

TEST(ListingMemoryTest, RecordsGoMostSignificantByteFirstFromTheStartAddress) {
  struct Case {
    const char* name;
    const char* listing;
    Memory memory;
  };
  const Case cases[] = {
      {"sizes 1, 2 and 4", "&H1000\r\n1,A,5\r\n2,B,300\r\n4,C,-2\r\n",
       {{0x1000, 0x05}, {0x1001, 0x01}, {0x1002, 0x2C}, {0x1003, 0xFF}, {0x1004, 0xFF},
        {0x1005, 0xFF}, {0x1006, 0xFE}}},
      {"a decimal address, LF line ends, a record of size 0", "4096\n0,Z,7\n1,A,255\n",
       {{0x1000, 0xFF}}},
      {"the address wraps at FFFF", "&hFFFF\r\n2,W,4660\r\n", {{0xFFFF, 0x12}, {0x0000, 0x34}}},
      {"a loader's backup: its last line names the controller, no record",
       "&H1000\r\n1,A,5\r\nK731 backup of serial_number=SN01234567 listing_code='518244 ' "
       "structure_crc=1A2F\r\n",
       {{0x1000, 0x05}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.memory, listingMemory(c.listing));
  }
}

// The identity records hold what the loader puts there from the identity the controller
// answers with; a text it could not take leaves those records to the listing.
TEST(ListingMemoryTest, TheIdentityRecordsHoldTheAnsweredIdentityAsTheLoaderPutsItIn) {
  using Values = std::map<int, std::uint32_t>;
  struct Case {
    const char* name;
    AnsweredIdentity identity;
    Values values;
  };
  const Case cases[] = {
      {"the simulator's defaults", {"1A2F", "SN01234567", "EM02.05-A1", "120", "100"},
       {{2, 0x1A2F}, {20, 'S' * 256 + 'N'}, {21, '0' * 256 + '1'}, {22, '2' * 256 + '3'},
        {23, '4' * 256 + '5'}, {24, '6' * 256 + '7'}, {25, 'E' * 256 + 'M'},
        {26, '0' * 256 + '2'}, {27, '.' * 256 + '0'}, {28, '5' * 256 + '-'},
        {29, 'A' * 256 + '1'}, {146, 120}, {147, 100}}},
      // Lower-case hex as such, "z" as code - 55 (67); bytes above 0x7F; VREF no number.
      {"other characters", {"ffz0", "\xff\x01        ", "", "7", "x"},
       {{2, ((15 * 16 + 15) * 16 + 67) * 16}, {20, 0xFF01}, {21, 0x2020},
        {22, 0x2020}, {23, 0x2020}, {24, 0x2020}, {146, 7}}},
      {"texts too short", {"1A2", "SN0123456", "EM", "", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.values, loadedIdentityValues(c.identity));
  }
}

TEST(ListingMemoryTest, ARecordGivenAValueHoldsItInPlaceOfTheListings) {
  EXPECT_EQ((Memory{{0x1000, 0x05}, {0x1001, 0x12}, {0x1002, 0x34}, {0x1003, 0x07}}),
            listingMemory("&H1000\r\n1,A,5\r\n\r\n2,B,300\r\n1,C,7\r\n",
                          {{2, 0x1234}, {4, 0x99}}))
      << "records counted from 1, blank lines not; a number past the end changes nothing";
}

// Only a listing of the loader's layout gets the answered identity: a memory handed on
// one record a byte (as the soak does) keeps every byte as it stands.
TEST(ListingMemoryTest, OnlyAListingOfTheLoadersLayoutHoldsTheIdentityRecords) {
  std::string layout = "&H1000\r\n";
  std::string bytes = "&H1000\r\n";
  for (int record = 1; record <= 154; ++record) {
    const bool identity = record == 2 || (record >= 20 && record <= 29) || record == 146 || record == 147;
    layout += std::string(identity ? "2" : "1") + ",R,7\r\n";
    bytes += "1,M,7\r\n";
  }
  EXPECT_TRUE(holdsIdentityRecords(layout));
  EXPECT_FALSE(holdsIdentityRecords(bytes));
  EXPECT_FALSE(holdsIdentityRecords(layout.substr(0, layout.find("1,R,7", 400))));  // cut short
  EXPECT_TRUE(holdsIdentityRecords(layout + "K731 backup of serial_number=X\r\n"));
}

TEST(ListingMemoryTest, WhatIsNoListingIsRefused) {
  for (const char* listing : {"", "title\r\n1,A,1\r\n", "&H1000\r\n1,A\r\n", "&H1000\r\n3,A,1\r\n",
                              "&H1000\r\n1,A,x\r\n"}) {
    SCOPED_TRACE(listing);
    EXPECT_THROW(listingMemory(listing), std::invalid_argument);
  }
}

}  // namespace
}  // namespace k731sim
