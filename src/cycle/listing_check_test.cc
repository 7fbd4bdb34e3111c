/*
 * Checks the exact problem lines and summaries that checkListing gives for listings held in an
 * in-memory file system. listingWith builds a sound listing, and the tests swap single records,
 * cut it short or change its first line. checkOf runs each check and also compares the files
 * before and after, so every test here proves that nothing was written.
 */
#include "cycle/listing_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_file_system.h"
#include "listing/transfer_file.h"

namespace k731 {
namespace {

// A listing of 160 two-byte records P1 ... P160 holding 1 ... 160, with `line` (size,
// name, value) in place of record `replaced` when it is given.
std::string listingWith(std::map<int, std::string> replaced = {}) {
  // This first line is 8 characters with its CR LF, which is why tests use substr(8) to put
  // another start address in its place. Record k then stands on line k + 1.
  std::string listing = "&H1000\r\n";
  for (int k = 1; k <= 160; ++k) {
    const auto line = replaced.find(k);
    listing += (line != replaced.end() ? line->second
                                       : "2,P" + std::to_string(k) + "," + std::to_string(k)) +
               "\r\n";
  }
  return listing;
}

struct Checked {
  std::vector<std::string> problems;
  std::string summary;
  bool wouldLoad = false;
};

Checked checkOf(InMemoryFileSystem& files, const std::string& name = "L.txt") {
  const std::map<std::string, std::string> before = files.files;
  const ListingCheck check = checkListing(files, name);
  EXPECT_EQ(before, files.files) << "the check writes no file";
  return {check.problems, check.summary, check.wouldLoad()};
}

TEST(ListingCheckTest, AListingThatWouldLoadGivesItsRecordsBytesAndAddresses) {
  InMemoryFileSystem files;
  files.files["L.txt"] = listingWith();
  // A transfer file is already there under the cycle's own name, so checkOf would notice if the
  // check replaced it.
  files.files[kTransferFileName] = "the cycle's own";
  const Checked checked = checkOf(files);
  EXPECT_EQ(std::vector<std::string>{}, checked.problems);
  // 154 records of two bytes are 308 bytes, and 1000 + 133 (307 in hex) gives 1133 as the last
  // address.
  EXPECT_EQ("L.txt: would load: 154 records, 308 bytes at 1000 to 1133", checked.summary)
      << "records 155 on are never loaded";
  EXPECT_TRUE(checked.wouldLoad);

  files.files["W.txt"] = "&HFFFF\r\n" + listingWith().substr(8);
  EXPECT_EQ("W.txt: would load: 154 records, 308 bytes at FFFF to 0132", checkOf(files, "W.txt").summary)
      << "the addresses wrap as the loader's do";
}

TEST(ListingCheckTest, EachProblemIsOneLineWithItsLineRecordBoxAndCause) {
  InMemoryFileSystem files;
  files.files["L.txt"] = listingWith({
      {2, "2,P2,abc"},          // the structure CRC goes here in a cycle: not judged
      {40, "2,SPEED,70000"},
      {41, "3,ODD,5"},
      {60, "1,GAIN,1O0"},
      {146, "2,VE,x"},          // VE goes here in a cycle
      {155, "2,LATER,x"},       // never loaded
  });
  const Checked checked = checkOf(files);
  EXPECT_EQ(std::vector<std::string>({
                "line 41, record SPEED: 6: number too large: value \"70000\" does not fit 2 "
                "bytes (0 to 65535); it would read back as 4464 and never verify",
                "line 42: 6: number too large: record size 3 is not 0, 1, 2 or 4",
                "line 61, record GAIN: 13: type mismatch: value \"1O0\" is no whole decimal "
                "number; it would read back as 1 and never verify",
            }),
            checked.problems);
  // All 154 records are counted: judging goes on past a problem, so one check shows them all.
  EXPECT_EQ("L.txt: would not load: 3 problems in 154 records", checked.summary);
  EXPECT_FALSE(checked.wouldLoad);
}

TEST(ListingCheckTest, AListingThatCannotBeMadeATransferFileIsOneProblem) {
  struct Case {
    const char* name;
    // An optional keeps a file that is not there apart from one that is there but empty, as the
    // two give different errors.
    std::optional<std::string> listing;  // nothing: no such file
    std::string problem;
  };
  const std::string sample = listingWith();
  std::string lineFeeds;
  for (char c : sample) {
    if (c != '\r') lineFeeds += c;
  }
  const Case cases[] = {
      {"missing", std::nullopt, "53: file not found: L.txt: no such file"},
      {"empty", "", "62: input past end of file: L.txt: ends after 0 bytes"},
      {"LF line ends", lineFeeds, "62: input past end of file: line ends are LF; the listing needs CR LF"},
      {"fewer than 154 records", sample.substr(0, sample.find("\r\n2,P100,")),
       "62: input past end of file: L.txt: ends after " +
           std::to_string(sample.find("\r\n2,P100,")) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryFileSystem files;
    if (c.listing) files.files["L.txt"] = *c.listing;
    const Checked checked = checkOf(files);
    EXPECT_EQ(std::vector<std::string>{c.problem}, checked.problems);
    // No record count follows, since the failure comes before any record is judged.
    EXPECT_EQ("L.txt: would not load: 1 problem", checked.summary);
  }
}

TEST(ListingCheckTest, AStartAddressThatIsNoNumberIsLineOne) {
  InMemoryFileSystem files;
  files.files["L.txt"] = "Parameter listing\r\n" + listingWith().substr(8);
  const Checked checked = checkOf(files);
  EXPECT_EQ(std::vector<std::string>({"line 1: 13: type mismatch: the start address is not a "
                                      "number: \"Parameter listing\""}),
            checked.problems);
  // A bad start address does not stop the judging: the records after it are still read and
  // counted.
  EXPECT_EQ("L.txt: would not load: 1 problem in 154 records", checked.summary);
}

}  // namespace
}  // namespace k731
