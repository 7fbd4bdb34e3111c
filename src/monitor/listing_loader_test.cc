#include "monitor/listing_loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fake_file_system.h"
#include "console/console.h"
#include "console/fake_terminal.h"
#include "platform/operation_error.h"
#include "listing/transfer_file.h"
#include "link/fake_controller.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using Texts = std::vector<std::string>;


TEST(StartAddressTest, ReadsDecimalOrHexModulo65536) {
  struct Case {
    const char* item;
    std::uint16_t address;
  };
  const Case cases[] = {
      {"&H0FFF", 0x0FFF},
      {"&h1000", 0x1000},
      {"&HC000", 0xC000},
      {"&hc0Ff", 0xC0FF},
      {"49152", 0xC000},
      {"65535", 0xFFFF},
      {"65536", 0},
      {"65537", 1},
      {"&H12345", 0x2345},
      {"123456789012345678901234567890", 2770},  // modulo 65536 however long
      {"-1", 0xFFFF},                             // negative numbers wrap into 0..65535
      {"-65536", 0},
      {"-65537", 0xFFFF},
      {"-123456789012345678901234567890", 62766},
      {"4096.5", 4096},   // a half goes to the even neighbour
      {"4097.5", 4098},
      {"4096.50001", 4097},
      {"4096.4999", 4096},
      {"65535.5", 0},     // rounds to 65536
      {"-0.5", 0},
      {"-1.5", 0xFFFE},   // -2
      {" +42", 42},
      {"  &H1000  ", 0x1000},  // blanks around the number
      {".5", 0},
      {"7.", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(c.address, startAddressFrom(c.item));
  }
}

TEST(StartAddressTest, AnItemThatIsNotWhollyANumberIsError13) {
  const char* const items[] = {
      "",                      // an empty first line
      "   ",
      "xyz",                   // a title
      "\xEF\xBB\xBF&H1000",     // a UTF-8 byte order mark left in front
      "\xFF\xFE&H1000",         // a UTF-16 file with its NUL bytes dropped
      "&H",
      "-",
      ".",
      "12abc",                 // something after the number
      "&HFG",
      "0x1000",                // C's hex form reads as 0 then text
      "1E3",                   // no exponents
      "&H1000,5",              // the whole of line 1 as the read-back takes it
      "\t&H1000",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    EXPECT_EQ(13, errorNumberOf([&] { startAddressFrom(item); }));
  }
}

TEST(RecordValueTest, ConvertsExactlyOverTheSigned32BitRange) {
  struct Case {
    const char* item;
    std::int32_t value;
  };
  const Case cases[] = {
      {"300", 300},
      {"-1", -1},
      {"16777217", 16777217},  // 2^24 + 1: no float on the way
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"007", 7},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"1.5", 2},
      {"2.51", 3},
      {"16777216.5", 16777216},
      {"2147483646.5", 2147483646},
      {"2147483647.4", 2147483647},
      {"-2147483648.5", INT32_MIN},
      {".5", 0},
      {"7.", 7},
      {"&H7FFFFFFF", 2147483647},
      {"&h2C", 44},
      {"", 0},
      {"abc", 0},
      {"12abc", 12},
      {"1E3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(c.value, recordValueFrom(c.item));
  }
}

TEST(RecordValueTest, OutsideTheSigned32BitRangeIsError6) {
  for (const char* item : {"2147483648", "-2147483649", "2147483647.5", "-2147483648.6",
                           "99999999999999999999999", "&HFFFFFFFF", "&H80000000"}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(6, errorNumberOf([&] { recordValueFrom(item); }));
  }
}

TEST(RecordSizeTest, AcceptsOnlyTheSizesTheLoaderStores) {
  struct Case {
    const char* item;
    int size;  // 0 and up: accepted as that size; otherwise the error number
  };
  const Case cases[] = {
      {"0", 0}, {"1", 1}, {"2", 2}, {"4", 4},
      {"2.4", 2},            // rounded like every number of the transfer file
      {"1.5", 2},
      {"-0", 0},
      {"4,NAME,5", 4},       // the read-back hands over the whole line
      {"3", -6}, {"5", -6}, {"8", -6}, {"-1", -6}, {"-4", -6},
      {"32767", -6},         // would cost the read-back minutes of "R" commands
      {"-32768", -6}, {"32768", -6}, {"4000000000", -6},
      {"", -13},             // an empty line
      {"x", -13}, {"-", -13}, {".", -13}, {",A,5", -13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    if (c.size >= 0) {
      EXPECT_EQ(c.size, recordSizeFrom(c.item));
    } else {
      EXPECT_EQ(-c.size, errorNumberOf([&] { recordSizeFrom(c.item); }));
    }
  }
}

class ListingLoaderTest : public ::testing::Test {
 protected:
  LoadOutcome load(const std::string& transfer) {
    files_.files[kTransferFileName] = transfer;
    return loadListing(files_, monitor_, console_, lastLoadedName_);
  }
  int dotsShown() const {
    std::string row = console_.rowText(1);
    return static_cast<int>(std::count(row.begin(), row.end(), '.'));
  }

  FakeControllerLine controller_;
  MonitorCommands monitor_{controller_.link()};
  FakeTerminal terminal_{controller_.clock()};
  Console console_{terminal_, controller_.clock()};
  InMemoryFileSystem files_;
  std::string lastLoadedName_ = "FROM AN EARLIER CYCLE";
};

TEST_F(ListingLoaderTest, BytesGoToConsecutiveAddressesFromTheStartAddress) {
  const LoadOutcome outcome = load("&H0FFF\r\n1,A,1\r\n2,B,2\r\n4,C,3\r\n");
  EXPECT_EQ(3, outcome.recordsLoaded);
  EXPECT_FALSE(outcome.stoppedOnAbortReply);
  EXPECT_EQ(Texts({"0FFF", "1000", "1001", "1002", "1003", "1004", "1005"}),
            controller_.writtenAddresses());
  EXPECT_EQ(Texts({"01", "00", "02", "00", "00", "00", "03"}), controller_.writtenBytes());
  EXPECT_EQ(3, dotsShown());
  EXPECT_EQ(1, console_.cursorRow()) << "no line end after the dots";
  EXPECT_EQ(4, console_.cursorColumn());
  EXPECT_EQ("C", lastLoadedName_);
}

TEST_F(ListingLoaderTest, CurrentAddressWrapsAt65536) {
  load("65535\r\n2,A,300\r\n");
  EXPECT_EQ(Texts({"FFFF", "0000"}), controller_.writtenAddresses());
}

TEST_F(ListingLoaderTest, HexAndDecimalStartAddressesAgree) {
  for (const char* start : {"&HC000", "49152", "&hc000", " 49152.4 "}) {
    SCOPED_TRACE(start);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    files_.files[kTransferFileName] = std::string(start) + "\r\n1,A,5\r\n";
    loadListing(files_, monitor, console_, lastLoadedName_);
    EXPECT_EQ(Texts({"C000"}), controller.writtenAddresses());
  }
}

TEST_F(ListingLoaderTest, ValueBytesMostSignificantFirst) {
  struct Case {
    const char* record;
    Texts bytes;
  };
  const Case cases[] = {
      {"2,A,300", {"01", "2C"}},
      {"4,A,300", {"00", "00", "01", "2C"}},
      {"1,A,300", {"2C"}},  // the upper bytes are lost
      {"1,A,-1", {"FF"}},
      {"2,A,-1", {"FF", "FF"}},
      {"4,A,-1", {"FF", "FF", "FF", "FF"}},
      {"4,A,16777217", {"01", "00", "00", "01"}},
      {"4,A,-2147483648", {"80", "00", "00", "00"}},
      {"4,A,2147483647", {"7F", "FF", "FF", "FF"}},
      {"1,A,2.5", {"02"}},
      {"1,A,3.5", {"04"}},
      {" 2 , A , 1500 ", {"05", "DC"}},  // blanks around the items
      {"2,A,050", {"00", "32"}},         // padded identity values load as their number
      {"2,A, 99", {"00", "63"}},
      {"1,A,+232", {"E8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    files_.files[kTransferFileName] = "&H1000\r\n" + std::string(c.record) + "\r\n";
    loadListing(files_, monitor, console_, lastLoadedName_);
    EXPECT_EQ(c.bytes, controller.writtenBytes());
    EXPECT_EQ("A", lastLoadedName_);
  }
}

TEST_F(ListingLoaderTest, EscapeReplyToTheStructureCheckLoadsNothing) {
  controller_.commandReplies[0] = kAbortReply;
  monitor_.sendStructureCheck("1A2F");
  const LoadOutcome outcome = load("&H1000\r\n1,A,1\r\n2,B,2\r\n");
  EXPECT_EQ(0, outcome.recordsLoaded);
  EXPECT_TRUE(outcome.stoppedOnAbortReply);
  EXPECT_EQ(Texts({"C1A2F"}), controller_.commands);
  EXPECT_EQ(0, dotsShown());
  EXPECT_EQ("FROM AN EARLIER CYCLE", lastLoadedName_);
}

TEST_F(ListingLoaderTest, EscapeIsLookedAtOnlyBetweenRecords) {
  struct Case {
    const char* name;
    std::size_t escapeReply;  // which "E" line (from 1, after the "C" line) answers ESC
    Texts addresses;
    int recordsLoaded;
    bool stoppedOnAbortReply;
  };
  const Case cases[] = {
      {"on the second byte: the record completes and loading goes on", 2,
       {"1000", "1001", "1002", "1003", "1004"}, 2, false},
      {"on the last byte: loading stops before the next record", 4,
       {"1000", "1001", "1002", "1003"}, 1, true},
      {"on the last byte of the last record: nothing is left to stop", 5,
       {"1000", "1001", "1002", "1003", "1004"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.commandReplies[c.escapeReply] = kAbortReply;
    monitor.sendStructureCheck("1A2F");
    files_.files[kTransferFileName] = "&H1000\r\n4,A,1\r\n1,B,2\r\n";
    const LoadOutcome outcome = loadListing(files_, monitor, console_, lastLoadedName_);
    EXPECT_EQ(c.addresses, controller.writtenAddresses());
    EXPECT_EQ(c.recordsLoaded, outcome.recordsLoaded);
    EXPECT_EQ(c.stoppedOnAbortReply, outcome.stoppedOnAbortReply);
  }
}

// A loading cut short has told how far it came: a record counts once all its "E" lines
// went out and were answered; the record the line failed in does not.
TEST_F(ListingLoaderTest, TellsTheRecordsLoadedAsTheyGoUpToAFailure) {
  FakeSerialDevice& line = controller_.device();
  line.onSend = [inner = line.onSend](std::string_view bytes) {
    if (bytes.starts_with("E1004")) throw OperationError(error_number::kDeviceTimeout, "hung up");
    inner(bytes);
  };
  files_.files[kTransferFileName] = "&H1000\r\n1,A,1\r\n2,B,2\r\n4,C,3\r\n1,D,4\r\n";
  std::vector<int> told;
  EXPECT_EQ(24, errorNumberOf([&] {
              loadListing(files_, monitor_, console_, lastLoadedName_,
                          [&](int loaded) { told.push_back(loaded); });
            }));
  EXPECT_EQ((std::vector<int>{1, 2}), told) << "record 3, at 1003 to 1006, was cut short";

  told.clear();
  EXPECT_EQ(2, load("&H2000\r\n1,A,1\r\n0,B,0\r\n").recordsLoaded);
  loadListing(files_, monitor_, console_, lastLoadedName_,
              [&](int loaded) { told.push_back(loaded); });
  EXPECT_EQ((std::vector<int>{1, 2}), told) << "a record of size 0 counts too";
}

TEST_F(ListingLoaderTest, TransferFileWithOnlyItsFirstLineSendsNothing) {
  const LoadOutcome outcome = load("&H1000\r\n");
  EXPECT_EQ(0, outcome.recordsLoaded);
  EXPECT_FALSE(outcome.stoppedOnAbortReply);
  EXPECT_EQ(Texts{}, controller_.commands);
  EXPECT_EQ(0, dotsShown());
  EXPECT_EQ("FROM AN EARLIER CYCLE", lastLoadedName_) << "the name outlives a cycle without records";
  EXPECT_EQ(1, files_.reads[kTransferFileName]);
}

TEST_F(ListingLoaderTest, SizeZeroShowsItsDotButStoresNothing) {
  EXPECT_EQ(3, load("&H1000\r\n0,NONE,5\r\n1,B,7\r\n0,LAST,0\r\n").recordsLoaded);
  EXPECT_EQ(Texts({"E100007"}), controller_.commands) << "the address does not move";
  EXPECT_EQ(3, dotsShown());
  EXPECT_EQ("LAST", lastLoadedName_);
}

TEST_F(ListingLoaderTest, OtherSizesAreRefusedBeforeAByteOfTheRecord) {
  for (const char* size : {"3", "-2", "8", "x"}) {
    SCOPED_TRACE(size);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    files_.files[kTransferFileName] = "&H1000\r\n1,A,1\r\n" + std::string(size) + ",ODD,5\r\n";
    int number = errorNumberOf([&] {
      loadListing(files_, monitor, console_, lastLoadedName_);
    });
    EXPECT_EQ(size == std::string("x") ? 13 : 6, number);
    EXPECT_EQ(Texts({"E100001"}), controller.commands);
    EXPECT_EQ("A", lastLoadedName_) << "the size fails before the name is read";
  }
}

TEST_F(ListingLoaderTest, NumbersOutOfRangeFailWith6) {
  struct Case {
    const char* transfer;
    const char* lastLoadedName;  // what the record had set before the failure
  };
  const Case cases[] = {
      {"&H1000\r\n1,A,1\r\n4,BIG,2147483648\r\n", "BIG"},
      {"&H1000\r\n1,A,1\r\n40000,HUGE,1\r\n", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    files_.files[kTransferFileName] = c.transfer;
    EXPECT_EQ(6, errorNumberOf([&] {
                loadListing(files_, monitor, console_, lastLoadedName_);
              }));
    EXPECT_EQ(Texts({"E100001"}), controller.commands);
    EXPECT_EQ(c.lastLoadedName, lastLoadedName_);
  }
}

TEST_F(ListingLoaderTest, StartAddressThatIsNotANumberSendsNothing) {
  EXPECT_EQ(13, errorNumberOf([&] { load("xyz\r\n1,A,1\r\n"); }));
  EXPECT_EQ(Texts{}, controller_.commands);
  EXPECT_EQ(0, dotsShown());
}

TEST_F(ListingLoaderTest, FileFailuresReachTheCaller) {
  EXPECT_EQ(53, errorNumberOf([&] {
              loadListing(files_, monitor_, console_, lastLoadedName_);
            }));
  EXPECT_EQ(62, errorNumberOf([&] { load("&H1000\r\n1,A,1\r\n2,CUT"); }));
  EXPECT_EQ(Texts({"E100001"}), controller_.commands);
  EXPECT_EQ(62, errorNumberOf([&] { load(""); }));
  try {
    load("&H1000\r\n1,A,1\r\n2,CUT");
  } catch (const OperationError& error) {
    EXPECT_EQ("transfer.txt: ends after 20 bytes", error.diagnostic()) << "the cause names the file";
  }
}

}  // namespace
}  // namespace k731
