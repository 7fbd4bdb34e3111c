#include "listing/transfer_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fake_file_system.h"
#include "platform/operation_error.h"

namespace k731 {
namespace {

ControllerIdentity mx40Identity(std::string listingCode = "518244 ") {
  ControllerIdentity identity;
  identity.listingCode = std::move(listingCode);
  identity.serialWords = {"21326", "12337", "12851", "13365", "13879"};
  identity.structureCrcText = "1A2F";
  identity.structureCrcDecimal = "6703";
  identity.vrefText = " 07";
  identity.veText = "120";
  identity.modificationWords = {"19788", "12336", "12592", "12848", "13104"};
  return identity;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

OperationError writeFails(InMemoryFileSystem& files, const ControllerIdentity& identity, int choice) {
  try {
    writeTransferFile(files, identity, choice);
  } catch (const OperationError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return OperationError(0);
}

TEST(ListingFileName, DependsOnChoiceAndVariantOnly) {
  struct Case {
    int choice;
    std::string listingCode;
    const char* file;
  };
  const Case cases[] = {
      {1, "518244 ", "518244.txt"},
      {1, "2207K4 ", "518244.txt"},  // the reported code plays no part
      {1, "518244B", "518244B.txt"},
      {1, "5182440", "518244B.txt"},
      {1, "518244", "518244B.txt"},  // no variant character counts as not blank
      {2, "2207K4 ", "2207K4.txt"},
      {2, "518244 ", "2207K4.txt"},
      {2, "2207K4B", "2207K4B.txt"},
      {2, "2207K4", "2207K4B.txt"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.listingCode + " choice " + std::to_string(row.choice));
    EXPECT_EQ(row.file, listingFileName(row.choice, mx40Identity(row.listingCode)));
  }
  EXPECT_THROW(listingFileName(3, mx40Identity()), OperationError);
}

// A listing as it comes beside the tool: start address, then 160 records of sizes 1, 2
// and 4 in the untidy forms the item syntax allows (blanks, quoted names, tabs).
std::string realisticListing() {
  std::string listing = "  16384  \r\n";
  for (int record = 1; record <= 160; ++record) {
    const char* size = record % 3 == 1 ? "1" : record % 3 == 2 ? "2" : "4";
    std::string name = "PAR" + std::to_string(record);
    std::string value = std::to_string(record * 37 - 500);
    if (record % 10 == 0) name = "\"" + name + " SET\"";
    if (record % 7 == 0) value = "\t" + value + "   ";
    listing += std::string(size) + " , " + name + "," + value + "\r\n";
  }
  return listing + "\x1a";
}

std::string expectedTransferFile() {
  const std::map<int, std::string> identityValues = {
      {2, "6703"},    {20, "21326"}, {21, "12337"}, {22, "12851"},  {23, "13365"},
      {24, "13879"},  {25, "19788"}, {26, "12336"}, {27, "12592"},  {28, "12848"},
      {29, "13104"},  {146, "120"},  {147, " 07"},
  };
  std::string expected = "16384\r\n";
  for (int record = 1; record <= 154; ++record) {
    const char* size = record % 3 == 1 ? "1" : record % 3 == 2 ? "2" : "4";
    std::string name = "PAR" + std::to_string(record) + (record % 10 == 0 ? " SET" : "");
    auto found = identityValues.find(record);
    std::string value = found != identityValues.end() ? found->second : std::to_string(record * 37 - 500);
    expected += std::string(size) + "," + name + "," + value + "\r\n";
  }
  return expected;
}

TEST(TransferFile, CopiesHeaderAnd154RecordsWithTheIdentityPutIn) {
  InMemoryFileSystem files;
  files.files["518244.txt"] = realisticListing();
  files.files["transfer.txt"] = "an earlier cycle's transfer file\r\n";

  writeTransferFile(files, mx40Identity(), 1);

  const std::string& written = files.files["transfer.txt"];
  EXPECT_EQ(expectedTransferFile(), written);
  std::vector<std::string> lines = linesOf(written);
  ASSERT_EQ(155u, lines.size());
  EXPECT_EQ("2,PAR2,6703", lines[2]);
  EXPECT_EQ("2,PAR146,120", lines[146]);
  EXPECT_EQ("4,PAR147, 07", lines[147]);
  EXPECT_EQ("1,PAR154,5198", lines[154]);
  EXPECT_EQ(1, files.reads["518244.txt"]);
}

TEST(TransferFile, RecordLinesAreCleanedButNotChecked) {
  std::string listing = "4096\r\n";
  listing += "  2  ,  A  ,  100  \r\n";      // record 1: blanks vanish
  listing += "1,SPEED,7\r\n";                 // record 2: value replaced
  listing += "2,\"LIMIT, HIGH\",5\r\n";       // record 3: a quoted comma stays
  listing += "9,odd name!,not a number\r\n";  // record 4: copied as it is
  for (int record = 5; record <= 154; ++record) listing += "1,P,0\r\n";
  InMemoryFileSystem files;
  files.files["2207K4B.txt"] = listing;

  writeTransferFile(files, mx40Identity("2207K4B"), 2);

  std::vector<std::string> lines = linesOf(files.files["transfer.txt"]);
  ASSERT_EQ(155u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"4096", "2,A,100", "1,SPEED,6703", "2,LIMIT, HIGH,5",
                                      "9,odd name!,not a number"}),
            std::vector<std::string>(lines.begin(), lines.begin() + 5));
}

TEST(TransferFile, AnEmptyLineShiftsEveryLaterField) {
  std::string listing = "4096\r\n1,A,1\r\n1,B,2\r\n1,C,3\r\n\r\n";
  for (int record = 4; record <= 154; ++record) listing += "1,R" + std::to_string(record) + ",9\r\n";
  InMemoryFileSystem files;
  files.files["518244.txt"] = listing;

  writeTransferFile(files, mx40Identity(), 1);

  std::vector<std::string> lines = linesOf(files.files["transfer.txt"]);
  ASSERT_EQ(155u, lines.size());
  EXPECT_EQ("1,C,3", lines[3]);
  EXPECT_EQ(",1,R4", lines[4]);
  EXPECT_EQ("9,1,R5", lines[5]);
  EXPECT_EQ("9,1,R154", lines[154]);  // the last item of the listing is never read
}

TEST(TransferFile, LfOnlyLineEndsRunLinesTogetherAndTheItemsRunOut) {
  std::string listing = "4096\n";
  for (int record = 1; record <= 160; ++record) listing += "1,A,10\n";
  InMemoryFileSystem files;
  files.files["518244.txt"] = listing;

  EXPECT_EQ(62, writeFails(files, mx40Identity(), 1).number());

  std::vector<std::string> lines = linesOf(files.files["transfer.txt"]);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("40961", lines[0]);
  EXPECT_EQ("A,101,A", lines[1]);
  EXPECT_EQ("101,A,6703", lines[2]);
}

TEST(TransferFile, OnlyAUtf8ByteOrderMarkAtTheVeryStartIsSkipped) {
  struct Case {
    const char* name;
    std::string start;  // what stands before the first line end of the listing
    std::string line1;  // line 1 of the transfer file
  };
  const Case cases[] = {
      {"a UTF-8 mark", "\xEF\xBB\xBF&H1000", "&H1000"},
      {"a UTF-8 mark with blanks after it", "\xEF\xBB\xBF  &H1000", "&H1000"},
      {"two marks: the second stays", "\xEF\xBB\xBF\xEF\xBB\xBF&H1000", "\xEF\xBB\xBF&H1000"},
      {"a mark after blanks stays", "  \xEF\xBB\xBF&H1000", "\xEF\xBB\xBF&H1000"},
      {"a UTF-16 mark stays", "\xFF\xFE&H1000", "\xFF\xFE&H1000"},
      {"a cut mark stays", "\xEF\xBB&H1000", "\xEF\xBB&H1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string listing = c.start + "\r\n";
    for (int record = 1; record <= 154; ++record) listing += "1,\xEF\xBB\xBFP,0\r\n";
    InMemoryFileSystem files;
    files.files["518244.txt"] = listing;
    writeTransferFile(files, mx40Identity(), 1);
    std::vector<std::string> lines = linesOf(files.files["transfer.txt"]);
    ASSERT_EQ(155u, lines.size());
    EXPECT_EQ(c.line1, lines[0]);
    EXPECT_EQ("1,\xEF\xBB\xBFP,0", lines[1]) << "a mark inside the listing is a name's bytes";
  }
}

TEST(TransferFile, AMissingListingLeavesTheEarlierTransferFile) {
  InMemoryFileSystem files;
  files.files["518244B.txt"] = realisticListing();  // the blank variant's file is missing
  files.files["transfer.txt"] = "old\r\n";

  EXPECT_EQ(53, writeFails(files, mx40Identity(), 1).number());
  EXPECT_EQ("old\r\n", files.files["transfer.txt"]);
}

TEST(TransferFile, AShortListingFailsWith62AndKeepsTheLinesWritten) {
  InMemoryFileSystem files;
  files.files["518244.txt"] = "4096\r\n1,A,1\r\n2,B,2\r\n4,C";

  const OperationError error = writeFails(files, mx40Identity(), 1);
  EXPECT_EQ(62, error.number());
  EXPECT_EQ("518244.txt: ends after 23 bytes", error.diagnostic()) << "the cause names the file";
  EXPECT_EQ("4096\r\n1,A,1\r\n2,B,6703\r\n", files.files["transfer.txt"]);
}

// A listing saved with LF line ends seems to end at once: the cause says what is
// wrong with it, not only where it ended.
TEST(TransferFile, AListingWithLfLineEndsFailsWith62NamingTheLineEnds) {
  InMemoryFileSystem files;
  std::string listing = realisticListing();
  for (std::size_t at = listing.find("\r\n"); at != std::string::npos; at = listing.find("\r\n", at)) {
    listing.erase(at, 1);
  }
  files.files["518244.txt"] = listing;

  const OperationError error = writeFails(files, mx40Identity(), 1);
  EXPECT_EQ(62, error.number());
  EXPECT_EQ("line ends are LF; the listing needs CR LF", error.diagnostic());
}

TEST(TransferFile, WriteFailuresReachTheCaller) {
  InMemoryFileSystem full;
  full.files["518244.txt"] = realisticListing();
  full.diskSpace = full.used() + 100;
  EXPECT_EQ(61, writeFails(full, mx40Identity(), 1).number());
  EXPECT_EQ(expectedTransferFile().substr(0, 100), full.files["transfer.txt"]);

  InMemoryFileSystem readOnly;
  readOnly.files["518244.txt"] = realisticListing();
  readOnly.failCreate = 70;
  EXPECT_EQ(70, writeFails(readOnly, mx40Identity(), 1).number());
}

}  // namespace
}  // namespace k731
