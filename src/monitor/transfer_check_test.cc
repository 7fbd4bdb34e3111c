#include "monitor/transfer_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake_file_system.h"
#include "platform/operation_error.h"
#include "listing/transfer_file.h"

namespace k731 {
namespace {

// The error number and the line the check names, or {0, ""} when it passes.
struct Outcome {
  int number = 0;
  std::string line;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.number << " " << outcome.line;
}

Outcome checkOf(const std::string& transfer) {
  InMemoryFileSystem files;
  files.files[kTransferFileName] = transfer;
  try {
    checkTransferFile(files);
  } catch (const OperationError& error) {
    const std::string& diagnostic = error.diagnostic();
    std::size_t colon = diagnostic.find(':');
    return {error.number(), diagnostic.substr(0, colon)};
  }
  EXPECT_EQ(transfer, files.files[kTransferFileName]) << "the check only reads";
  return {};
}

TEST(TransferCheckTest, RefusesWhatTheLoaderOrTheReadBackWouldFailOn) {
  struct Case {
    const char* name;
    std::string transfer;
    Outcome outcome;
  };
  const Case cases[] = {
      {"an empty file", "", {62, "transfer.txt line 1"}},
      {"a title for a start address", "xyz\r\n1,A,1\r\n", {13, "transfer.txt line 1"}},
      {"an empty first line", "\r\n1,A,1\r\n", {13, "transfer.txt line 1"}},
      {"a byte order mark before the address", "\xEF\xBB\xBF&H1000\r\n1,A,1\r\n",
       {13, "transfer.txt line 1"}},
      {"UTF-16 with its NUL bytes", std::string("\xFF\xFE&\0H\0" "1\0\r\0\n\0", 12),
       {13, "transfer.txt line 1"}},
      {"line 1 with a second item: the read-back takes the whole line",
       "&H1000,5\r\n1,A,1\r\n", {13, "transfer.txt line 1"}},
      {"a quote before the address runs to the end", "\"&H1000\r\n1,A,1\r\n",
       {13, "transfer.txt line 1"}},
      {"size 3: never stored", "&H1000\r\n3,ODD,5\r\n", {6, "transfer.txt line 2"}},
      {"size 8", "&H1000\r\n1,A,1\r\n8,ODD,5\r\n", {6, "transfer.txt line 3"}},
      {"a negative size", "&H1000\r\n-1,NEG,5\r\n", {6, "transfer.txt line 2"}},
      {"a size of two digits", "&H1000\r\n32,BIG,5\r\n", {6, "transfer.txt line 2"}},
      {"a size that is no number", "&H1000\r\nx,A,0\r\n", {13, "transfer.txt line 2"}},
      {"an empty line between records", "&H1000\r\n1,A,1\r\n\r\n1,B,2\r\n",
       {13, "transfer.txt line 3"}},
      {"a tab before the size: the read-back finds no number", "&H1000\r\n\t1,A,5\r\n",
       {13, "transfer.txt line 2"}},
      {"a value beyond 32 bits", "&H1000\r\n4,BIG,2147483648\r\n", {6, "transfer.txt line 2"}},
      {"a value of many digits", "&H1000\r\n2,A,99999999999999999999\r\n",
       {6, "transfer.txt line 2"}},
      {"a record cut short", "&H1000\r\n1,A,1\r\n2,CUT", {62, "transfer.txt line 3"}},
      {"a last line of two fields", "&H1000\r\n1,A\r\n", {62, "transfer.txt line 2"}},
      {"a line of two fields: no name for the read-back", "&H1000\r\n1,A\r\n1,B,2\r\n",
       {5, "transfer.txt line 2"}},
      {"a leading zero in the size: the name cannot be cut out", "&H1000\r\n04,A,5\r\n",
       {5, "transfer.txt line 2"}},
      {"four fields shift the later records", "&H1000\r\n2,A,B,7\r\n1,C,1\r\n",
       {5, "transfer.txt line 2"}},
      {"a blank inside the value ends the loader's item", "&H1000\r\n1,A,5 6\r\n1,C,1\r\n",
       {5, "transfer.txt line 2"}},
      {"a quoted value runs into the next line", "&H1000\r\n1,A,\"5\r\n1,B,2\r\n",
       {5, "transfer.txt line 2"}},
      {"a quoted name runs to the end", "&H1000\r\n1,\"A,5\r\n1,B,2\r\n",
       {62, "transfer.txt line 2"}},
      {"an LF alone joins two lines for the loader", "&H1000\r\n1,A,5\n1,B,6\r\n",
       {5, "transfer.txt line 2"}},
      {"values that do not fit their size", "&H1000\r\n1,A,300\r\n1,B,-1\r\n",
       {6, "transfer.txt line 2"}},
      {"a value that is no number", "&H1000\r\n1,A,abc\r\n", {13, "transfer.txt line 2"}},
      {"a fraction", "&H1000\r\n1,A,2.5\r\n", {13, "transfer.txt line 2"}},
      {"a quoted value: the read-back compares its quotes", "&H1000\r\n1,A,\"5\"\r\n",
       {13, "transfer.txt line 2"}},
      {"an empty value", "&H1000\r\n1,A,\r\n", {13, "transfer.txt line 2"}},
      {"a value in a record of size 0, which stores nothing", "&H1000\r\n0,NONE,5\r\n",
       {6, "transfer.txt line 2"}},
      {"a good record before a bad one", "&H1000\r\n2,A,7\r\n2,B,70000\r\n",
       {6, "transfer.txt line 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome, checkOf(c.transfer));
  }
}

// A quoted name is an item to the loader and a field between commas to the read-back:
// where its item ends elsewhere than the read-back's second comma, the loader loads one
// value text and the read-back compares another, so a right loading would be called
// wrong (the two files the fuzzer found: 0 loaded, "1" and "-1 " compared) or a wrong
// one right.
TEST(TransferCheckTest, RefusesAValueTheLoaderTakesFromElsewhereInTheLine) {
  struct Case {
    const char* name;
    std::string transfer;
    Outcome outcome;
  };
  const Case cases[] = {
      {"more quotes and NUL bytes after a quoted name",
       std::string("0\r\n2,\"SI\xE5Kj]\xFF\x7F\0\0\"\0\0\"\0\0\0\x04\0\0\0*,1\r\n", 32),
       {5, "transfer.txt line 2"}},
      {"a control byte in a quoted name, a quoted value to the end",
       std::string("&H1000\r\n2,\"\x08" "804   14890   \xF9\"        \"          \0  ,-1 ", 55),
       {5, "transfer.txt line 2"}},
      {"a quoted value right after a quoted name", "&H1000\r\n1,\"A\" \"x,5\"\r\n1,B,6\r\n",
       {5, "transfer.txt line 2"}},
      {"a comma inside a quoted name", "&H1000\r\n1,B,6\r\n1,\"A,\"5\r\n",
       {5, "transfer.txt line 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome, checkOf(c.transfer));
  }
}

TEST(TransferCheckTest, PassesAQuotedNameWhoseValueBothReadAlike) {
  const std::string transfers[] = {
      "&H1000\r\n1,\"B\" ,6\r\n",
      "&H1000\r\n1, \"B\",6\r\n",
      "&H1000\r\n1,\"B\",6\r\n",
  };
  for (const std::string& transfer : transfers) {
    SCOPED_TRACE(transfer);
    EXPECT_EQ(Outcome{}, checkOf(transfer));
  }
  // A quoted value the two read alike too, but its text is no number: refused for that.
  EXPECT_EQ(13, checkOf("&H1000\r\n1,\"B\",\"6\"\r\n").number);
}

TEST(TransferCheckTest, PassesWhatLoadsAndReadsBackInStep) {
  struct Case {
    const char* name;
    std::string transfer;
  };
  const Case cases[] = {
      {"only the start address", "&H1000\r\n"},
      {"decimal start address, sizes 1, 2 and 4", "4096\r\n1,A,1\r\n2,B,2\r\n4,C,3\r\n"},
      {"addresses wrap at FFFF", "&HFFFF\r\n2,A,300\r\n"},
      {"size 0 stores nothing and reads back 0", "&H1000\r\n0,NONE,0\r\n1,B,7\r\n"},
      {"padded identity values", "&H1000\r\n2,VE,050\r\n2,VREF, 99\r\n1,P,+232\r\n"},
      {"a trailing blank", "&H1000\r\n1,A,5 \r\n1,B,6\r\n"},
      {"a quoted name", "&H1000\r\n1,\"B\",6\r\n"},
      {"NUL bytes are dropped by both readings", std::string("&H1000\r\n1,A,\0" "5\r\n", 15)},
      {"a last line without its line end", "&H1000\r\n1,A,5\r\n1,B,6"},
      {"the file ends at Ctrl-Z", "&H1000\r\n1,A,5\r\n\x1a" "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome{}, checkOf(c.transfer));
  }
}

// Each value alone in a record of its size at line 2: the box the check gives before
// any "E", or 0 when the value must still load.
TEST(TransferCheckTest, AValueThatCouldNeverReadBackAsWrittenIsRefusedAndEveryOtherLoads) {
  struct Case {
    int size;
    std::string value;
    int box;
  };
  const Case cases[] = {
      {2, "1O0", 13},          // a letter O: the loader would store 1
      {2, "0x10", 13},         // C notation: the loader would store 0
      {2, "1e3", 13},          // no exponents: the loader would store 1
      {2, "1E3", 13},
      {2, "&H10", 13},         // hex loads as 16, but the read-back shows decimal
      {2, "", 13},             // empty: the loader would store 0
      {2, "   ", 13},
      {1, "2.5", 13},          // a fraction: rounded to 2 on the way in
      {1, "2.0", 13},
      {1, "-", 13},
      {1, "+-1", 13},
      {1, "\t1", 13},          // a tab is no blank
      {2, "70000", 6},         // the loader keeps its low 16 bits: 4464
      {2, "65536", 6},
      {1, "256", 6},
      {1, "300", 6},
      {1, "-1", 6},            // reads back 255: a 1-byte record holds no sign
      {2, "-1", 6},
      {2, "-32768", 6},
      {4, "2147483648", 6},    // beyond 32 bits: the loader refuses it itself
      {4, "-2147483649", 6},
      {0, "5", 6},             // a record of size 0 stores nothing and reads back 0
      {0, "-1", 6},
      {1, "+232", 0},
      {2, " 99", 0},           // a VREF setting comes padded
      {2, "050", 0},
      {2, "99 ", 0},
      {1, "-0", 0},
      {1, "0", 0},             // the smallest and the largest of each size
      {1, "255", 0},
      {2, "0", 0},
      {2, "65535", 0},
      {4, "-2147483648", 0},
      {4, "2147483647", 0},
      {4, "-01", 0},
      {0, "0", 0},
      {1, "000000000000000000001", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, value \"" + c.value + "\"");
    const Outcome expected = c.box == 0 ? Outcome{} : Outcome{c.box, "transfer.txt line 2"};
    EXPECT_EQ(expected,
              checkOf("&H1000\r\n" + std::to_string(c.size) + ",P," + c.value + "\r\n1,Q,1\r\n"));
  }
}

// The cause names the line, the record and its value, and says why it can never verify.
TEST(TransferCheckTest, TheCauseNamesTheLineTheRecordAndTheValue) {
  struct Case {
    std::string transfer;
    std::string cause;
  };
  const Case cases[] = {
      {"&H1000\r\n1,A,1\r\n2,SPEED,70000\r\n",
       "transfer.txt line 3: record SPEED: value \"70000\" does not fit 2 bytes (0 to 65535); "
       "it would read back as 4464 and never verify"},
      {"&H1000\r\n1,GAIN,-1\r\n",
       "transfer.txt line 2: record GAIN: value \"-1\" does not fit 1 byte (0 to 255); it would "
       "read back as 255 and never verify"},
      {"&H1000\r\n4,POS,2147483648\r\n",
       "transfer.txt line 2: record POS: number out of range in the transfer file: "
       "\"2147483648\""},
      {"&H1000\r\n4,POS,99999999999\x1b[2J\r\n",
       "transfer.txt line 2: record POS: number out of range in the transfer file: "
       "\"99999999999\\x1B[2J\""},
      {"&H1000\r\n0,NONE,7\r\n",
       "transfer.txt line 2: record NONE: value \"7\" does not fit 0 bytes (0 to 0); it would "
       "read back as 0 and never verify"},
      {"&H1000\r\n2,RAMP,1O0\r\n",
       "transfer.txt line 2: record RAMP: value \"1O0\" is no whole decimal number; it would "
       "read back as 1 and never verify"},
      {"&H1000\r\n2,RAMP,\x1b[2J\r\n",
       "transfer.txt line 2: record RAMP: value \"\\x1B[2J\" is no whole decimal number; it "
       "would read back as 0 and never verify"},
      {"&H1000\r\n2,\x1b]0;X\x07,x\r\n",
       "transfer.txt line 2: record \\x1b]0;X\\x07: value \"x\" is no whole decimal number; it "
       "would read back as 0 and never verify"},
      {"&H1000\r\n1,A\x1b\r\n1,B,2\r\n",
       "transfer.txt line 2: record A\\x1b: record line without a name between two commas: "
       "\"1,A\\x1B\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    InMemoryFileSystem files;
    files.files[kTransferFileName] = c.transfer;
    try {
      checkTransferFile(files);
      ADD_FAILURE() << "no error";
    } catch (const OperationError& error) {
      EXPECT_EQ(c.cause, error.diagnostic());
    }
  }
}

// Every problem of a file, each line judged on its own after one that fails, and what
// the file would load.
TEST(TransferCheckTest, JudgingTellsEveryProblemInLineOrderAndSumsUpTheRest) {
  const std::string transfer =
      "&H1000\r\n"
      "1,A,1\r\n"
      "2,B,70000\r\n"     // 3: a value its size cannot hold
      "3,C,5\r\n"         // 4: a size the loader cannot store
      "4,D,-5\r\n"
      "2,E,B,7\r\n"       // 6: a fourth field shifts the loader's items
      "2,F,abc\r\n"       // 7
      "2,G,9\r\n"
      "1,H";              // 9: cut short
  std::vector<std::string> told;
  std::string lastCause;
  const TransferSummary summary = judgeTransferText(transfer, [&](const TransferProblem& problem) {
    told.push_back(std::to_string(problem.lineNumber) + " " + problem.recordName + " " +
                   std::to_string(problem.errorNumber));
    lastCause = problem.what;
  });
  EXPECT_EQ(std::vector<std::string>({"3 B 6", "4  6", "6 E 5", "7 F 13", "9 H 62"}), told);
  EXPECT_EQ("transfer.txt: ends after " + std::to_string(transfer.size()) + " bytes", lastCause)
      << "a place counted from the start of the file, after the problems before it too";
  EXPECT_EQ(8, summary.records);
  EXPECT_EQ(1 + 4 + 2, summary.bytes) << "the records without a problem";
  EXPECT_EQ(5, summary.problems);
  EXPECT_EQ(std::optional<std::uint16_t>(0x1000), summary.startAddress);
}

TEST(TransferCheckTest, AStartAddressThatFailsIsOneProblemAndTheRecordsAreStillJudged) {
  struct Case {
    const char* name;
    std::string transfer;
    std::vector<int> lines;
    int records;
  };
  const Case cases[] = {
      {"an empty file", "", {1}, 0},
      {"a title", "xyz\r\n1,A,1\r\n1,B,x\r\n", {1, 3}, 2},
      {"LF line ends: the loader's first item runs on", "&H1000\n1,A,1\n1,B,2\n", {1}, 0},
      {"a quote that runs to the end", "\"&H1000\r\n1,A,1\r\n", {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> lines;
    const TransferSummary summary = judgeTransferText(
        c.transfer, [&](const TransferProblem& problem) { lines.push_back(problem.lineNumber); });
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.records, summary.records);
    EXPECT_FALSE(summary.startAddress.has_value());
  }
}

TEST(TransferCheckTest, MissingTransferFileIs53) {
  InMemoryFileSystem files;
  try {
    checkTransferFile(files);
    ADD_FAILURE() << "no error";
  } catch (const OperationError& error) {
    EXPECT_EQ(53, error.number());
  }
}

}  // namespace
}  // namespace k731
