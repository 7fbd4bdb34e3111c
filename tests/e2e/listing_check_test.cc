// Listings the loader cannot load as written, or with a value that could never read
// back as written: refused with their box once the transfer file is written, before
// the controller is switched to serial mode; and the byte
// order mark an editor puts in front, which is skipped.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace k731e2e {
namespace {

/// The sample listing with its first line, or one record line, replaced.
std::string sampleWith(const std::string& header, int recordNumber, const std::string& line) {
  std::string listing = readFile(examplesDirectory() + "/518244.txt");
  listing.replace(0, listing.find("\r\n"), header);
  if (recordNumber > 0) {
    std::size_t start = 0;
    for (int k = 0; k < recordNumber; ++k) start = listing.find("\r\n", start) + 2;
    listing.replace(start, listing.find("\r\n", start) - start, line);
  }
  return listing;
}

struct RefusedListing {
  const char* name;
  std::string header;
  int record;  ///< record whose line is replaced, 0: none
  std::string line;
  int box;
  std::string cause;  ///< how the last row begins while the box shows
};
void PrintTo(const RefusedListing& row, std::ostream* out) { *out << row.name; }

class RefusedListingTest : public SimulatedControllerTest,
                           public ::testing::WithParamInterface<RefusedListing> {};

TEST_P(RefusedListingTest, GivesItsBoxAndTheControllerHearsOnlyTheIdentityReads) {
  const RefusedListing& row = GetParam();
  writeFile(dir.workFile("518244.txt"), sampleWith(row.header, row.record, row.line));
  ASSERT_NO_FATAL_FAILURE(start({}));
  loader->watchFor("- Putting the controller in Serial Mode");
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, row.box, "    Error not identified"));
  EXPECT_TRUE(loader->screen().rowText(25).starts_with(row.cause)) << loader->screen().rowText(25);
  EXPECT_FALSE(loader->everShown("- Putting the controller in Serial Mode"));
  EXPECT_EQ(crlfLines(transferText()).value_or(std::vector<std::string>{}).size(), 155u)
      << "the transfer file is written whole before it is checked";
  EXPECT_TRUE(loader->exitsWith(loader->endFromOutside()));

  const SimLog log = finishedLog();
  ASSERT_TRUE(log.complete);
  EXPECT_EQ(log.count("frames"), 6) << "the six identity reads and nothing after them";
  EXPECT_EQ(log.requests.count("008 write"), 0u) << "no serial-mode request";
  EXPECT_EQ(log.requests.count("500 write"), 0u);
  EXPECT_EQ(log.count("commands"), 0) << "no monitor command";
  EXPECT_EQ(log.count("bytes_written"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, RefusedListingTest,
    ::testing::Values(
        RefusedListing{"TitleForAStartAddress", "xyz", 0, "", 13, "13: type mismatch: "},
        RefusedListing{"Utf16ByteOrderMark", "\xFF\xFE&H1000", 0, "", 13, "13: type mismatch: "},
        RefusedListing{"SizeThree", "&H1000", 60, "3,ODD_SIZE,5", 6, "6: number too large: "},
        RefusedListing{"QuotedCommaGivesFourFields", "&H1000", 60, "2,\"SPLIT,NAME\",5", 5,
                       "5: value out of range: "},
        RefusedListing{"ValueItsSizeCannotHold", "&H1000", 60, "2,TOO_BIG,70000", 6,
                       "6: number too large: transfer.txt line 61: record TOO_BIG: "},
        RefusedListing{"ValueWithALetterO", "&H1000", 60, "2,LETTER_O,1O0", 13,
                       "13: type mismatch: transfer.txt line 61: record LETTER_O: "}),
    [](const ::testing::TestParamInfo<RefusedListing>& test) { return test.param.name; });

TEST_F(SimulatedControllerTest, Utf8ByteOrderMarkIsSkippedAndTheListingLoadsAtItsAddress) {
  writeFile(dir.workFile("518244.txt"),
            "\xEF\xBB\xBF" + readFile(examplesDirectory() + "/518244.txt"));
  ASSERT_NO_FATAL_FAILURE(start({"--memory-fill", "5A"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  EXPECT_EQ(transferText().substr(0, 8), "&H1000\r\n");
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = finishedLog();
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  ASSERT_EQ(loaded.front().address, 0x1000u);
  const std::vector<std::uint8_t> first = valueBytes(loaded.front());
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(log.memory.count(0x1000 + static_cast<unsigned>(i)));
    EXPECT_EQ(log.memory.at(0x1000 + static_cast<unsigned>(i)), first[i]);
  }
  EXPECT_EQ(log.memory.count(0), 0u) << "nothing went to address 0000";
  EXPECT_EQ(log.count("memory_differences"), 0);
}

}  // namespace
}  // namespace k731e2e
