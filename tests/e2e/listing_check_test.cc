// Listings the loader cannot load as written, or with a value that could never read
// back as written: refused with their box once the transfer file is written, before
// the controller is switched to serial mode; and the byte
// order mark an editor puts in front, which is skipped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "harness.h"
#include "windows_program.h"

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

// A listing checked with no controller: one line per problem and the summary on
// standard output, the exit status the verdict; no port named or opened (a port that a
// run would refuse is named, and the check does not look at it), no file written.
TEST(ListingCheckWithoutControllerTest, PrintsEachProblemAndASummaryAndOpensNoPort) {
  TempDir dir;
  dir.copyExample("518244.txt");
  writeFile(dir.workFile("bad.txt"), sampleWith("&H1000", 40, "2,TOO_BIG,70000"));
  std::string bad = readFile(dir.workFile("bad.txt"));
  bad.insert(bad.find("\r\n"), "\r\n3,ODD_SIZE,5");  // a first record more, of size 3
  writeFile(dir.workFile("bad.txt"), bad);
  const std::string notAPort = dir.file("not-a-port");
  writeFile(notAPort, "");
  struct Case {
    const char* listing;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"518244.txt", 0, "518244.txt: would load: 154 records, 309 bytes at 1000 to 1134\r\n"},
      {"bad.txt", 2,
       "line 2: 6: number too large: record size 3 is not 0, 1, 2 or 4\r\n"
       "line 42, record TOO_BIG: 6: number too large: value \"70000\" does not fit 2 bytes "
       "(0 to 65535); it would read back as 4464 and never verify\r\n"
       "bad.txt: would not load: 2 problems in 154 records\r\n"},
      // The system's own words follow on the first line.
      {"missing.txt", 2, "53: file not found: missing.txt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    Loader check(dir, {"--check-listing", c.listing}, Keyboard::kTerminal,
                 {"K731_PORT=" + notAPort});
    EXPECT_TRUE(check.exitsWith(c.status));
    if (c.status == 2 && c.output.find("\r\n") == std::string::npos) {
      const std::string end = "\r\nmissing.txt: would not load: 1 problem\r\n";
      if (drivesWindowsProgram()) {
        EXPECT_TRUE(printedLines(check, c.output + end));
      } else {
        EXPECT_TRUE(check.output().starts_with(c.output)) << check.output();
        EXPECT_TRUE(check.output().ends_with(end)) << check.output();
      }
    } else {
      EXPECT_TRUE(printedLines(check, c.output));
    }
    EXPECT_EQ("", check.errorOutput());
    EXPECT_FALSE(fileExists(dir.workFile("transfer.txt"))) << "no transfer file written";
    EXPECT_FALSE(fileExists(dir.workFile("k731-loader.lock"))) << "the directory is not held";
  }
}

// A --listing that a cycle would refuse is refused at the start, before any screen and
// before the port is opened, with its first problem on standard error.
TEST(ListingCheckWithoutControllerTest, AListingACycleWouldRefuseIsRefusedAtTheStart) {
  K731_SKIP_ON_WINDOWS("the port is a pseudo-terminal, which the Windows program cannot take");
  TempDir dir;
  constexpr unsigned kSeed = 2731;
  std::mt19937 random(kSeed);
  std::string randomBytes;
  for (int i = 0; i < 4000; ++i) randomBytes += static_cast<char>(random() & 0xFF);
  std::string lineFeeds;
  for (char c : readFile(examplesDirectory() + "/518244.txt")) {
    if (c != '\r') lineFeeds += c;
  }
  struct Case {
    const char* name;
    std::string listing;
    std::string refusal;  // how the one line on standard error begins
  };
  const Case cases[] = {
      {"empty", "", "k731-loader: --listing L.txt: 62: input past end of file: "},
      {"random bytes", randomBytes, "k731-loader: --listing L.txt: "},
      {"LF line ends", lineFeeds,
       "k731-loader: --listing L.txt: 62: input past end of file: line ends are LF; the listing "
       "needs CR LF\n"},
      {"a value its size cannot hold", sampleWith("&H1000", 40, "2,TOO_BIG,70000"),
       "k731-loader: --listing L.txt: line 41, record TOO_BIG: 6: number too large: value "
       "\"70000\" does not fit 2 bytes (0 to 65535); it would read back as 4464 and never "
       "verify\n"},
      {"two problems", sampleWith("&H1000", 40, "2,TOO_BIG,70000").insert(8, "1,A,x\r\n"),
       "k731-loader: --listing L.txt: line 2, record A: 13: type mismatch: value \"x\" is no "
       "whole decimal number; it would read back as 0 and never verify (1 of 2; "
       "--check-listing lists them all)\n"},
  };
  std::cout << "random bytes from std::mt19937 seed " << kSeed << "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.workFile("L.txt"), c.listing);
    PseudoTerminal port;
    Loader loader(dir, {"--port", port.slavePath(), "--once", "--listing", "L.txt"});
    EXPECT_TRUE(loader.exitsWith(2));
    std::string errors;
    EXPECT_TRUE(unwrappedErrorLines(loader.errorOutput(), errors));
    EXPECT_TRUE(errors.starts_with(c.refusal)) << errors;
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
    EXPECT_EQ("", loader.output()) << "no screen";
    EXPECT_EQ("", readBytes(port.master(), 1, deadlineIn(50ms))) << "nothing on the port";
  }
}

}  // namespace
}  // namespace k731e2e
