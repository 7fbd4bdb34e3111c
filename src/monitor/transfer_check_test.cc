#include "monitor/transfer_check.h"

#include <gtest/gtest.h>

#include <string>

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
      "&H1000\r\n1,\"B\",\"6\"\r\n",
  };
  for (const std::string& transfer : transfers) {
    SCOPED_TRACE(transfer);
    EXPECT_EQ(Outcome{}, checkOf(transfer));
  }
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
      {"size 0 stores nothing", "&H1000\r\n0,NONE,5\r\n1,B,7\r\n"},
      {"values that do not fit their size: loaded and reported", "&H1000\r\n1,A,300\r\n1,B,-1\r\n"},
      {"a value that is no number: loaded as 0 and reported", "&H1000\r\n1,A,abc\r\n"},
      {"a fraction", "&H1000\r\n1,A,2.5\r\n"},
      {"padded identity values", "&H1000\r\n2,VE,050\r\n2,VREF, 99\r\n1,P,+232\r\n"},
      {"a trailing blank", "&H1000\r\n1,A,5 \r\n1,B,6\r\n"},
      {"quoted value and name", "&H1000\r\n1,A,\"5\"\r\n1,\"B\",6\r\n"},
      {"an empty value", "&H1000\r\n1,A,\r\n"},
      {"NUL bytes are dropped by both readings", std::string("&H1000\r\n1,A,\0" "5\r\n", 15)},
      {"a last line without its line end", "&H1000\r\n1,A,5\r\n1,B,6"},
      {"the file ends at Ctrl-Z", "&H1000\r\n1,A,5\r\n\x1a" "garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome{}, checkOf(c.transfer));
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
