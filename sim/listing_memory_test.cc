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
       "&H1000\r\n1,A,5\r\nK731 backup of serial_number=SN01234567 listing_code=\"518244 \" "
       "structure_crc=1A2F\r\n",
       {{0x1000, 0x05}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.memory, listingMemory(c.listing));
  }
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
