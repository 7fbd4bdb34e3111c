#include "monitor/read_back_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fake_file_system.h"
#include "console/console.h"
#include "console/fake_terminal.h"
#include "platform/operation_error.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "link/fake_controller.h"

namespace k731 {
namespace {

using Texts = std::vector<std::string>;

const std::string kHeader = "Esito comparazione : ----- File: LAST con Convertitore ----------\r\n";
const std::string kEmptyLines = "\r\n\r\n\r\n";

std::string countLine(int count) {
  return "\r\n                         Riscontrate " + std::to_string(count) + "  differenze\r\n";
}

// Files in memory whose report records when it is closed, into a shared list of steps.
class ClosingRecorder : public FileSystem {
 public:
  explicit ClosingRecorder(std::vector<std::string>& steps) : steps_(steps) {}
  std::string readFile(const std::string& name) override { return disk.readFile(name); }
  std::unique_ptr<OutputFile> createFile(const std::string& name) override {
    class RecordedFile : public OutputFile {
     public:
      RecordedFile(std::unique_ptr<OutputFile> file, std::vector<std::string>& steps)
          : file_(std::move(file)), steps_(steps) {}
      void write(std::string_view bytes) override { file_->write(bytes); }
      void close() override {
        steps_.push_back("report closed");
        file_->close();
      }

     private:
      std::unique_ptr<OutputFile> file_;
      std::vector<std::string>& steps_;
    };
    return std::make_unique<RecordedFile>(disk.createFile(name), steps_);
  }
  InMemoryFileSystem disk;

 private:
  std::vector<std::string>& steps_;
};

class ReadBackVerifierTest : public ::testing::Test {
 protected:
  void store(unsigned address, std::vector<std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) controller_.memory[address++ & 0xFFFF] = byte;
  }
  int verify(const std::string& transfer) {
    files_.files[kTransferFileName] = transfer;
    return verifyListing(files_, monitor_, console_, lastLoadedName_,
                         [this] { closeAllChannels(); });
  }
  int errorOfVerify(const std::string& transfer) {
    try {
      verify(transfer);
    } catch (const OperationError& error) {
      return error.number();
    }
    return 0;
  }
  // What closing every channel finds: the report already complete, no verdict yet.
  void closeAllChannels() {
    ++closes_;
    reportAtClose_ = report();
    verdictRowAtClose_ = console_.rowText(4);
    controller_.link().closeLink();
  }
  std::string report() const { return files_.files.count(kReportFileName) ? files_.files.at(kReportFileName) : "?"; }
  std::string row(int number) const {
    std::string text = console_.rowText(number);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  int bells() const {
    std::string shown = terminal_.allShown();
    return static_cast<int>(std::count(shown.begin(), shown.end(), '\a'));
  }

  FakeControllerLine controller_;
  MonitorCommands monitor_{controller_.link()};
  FakeTerminal terminal_{controller_.clock()};
  Console console_{terminal_, controller_.clock()};
  InMemoryFileSystem files_;
  std::string lastLoadedName_ = "LAST";
  int closes_ = 0;
  std::string reportAtClose_;
  std::string verdictRowAtClose_;
};

TEST_F(ReadBackVerifierTest, AllEqualGivesAnEmptyReportAndVerifyOk) {
  store(0x1000, {0x05, 0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(0, verify("&H1000\r\n1,A,5\r\n2,B,300\r\n4,C,-1\r\n"));
  EXPECT_EQ(kHeader + kEmptyLines + countLine(0), report());
  EXPECT_EQ(Texts({"1000", "1001", "1002", "1003", "1004", "1005", "1006"}),
            controller_.readAddresses());
  EXPECT_EQ("- Verifying Parameter Listin on controller", row(2));
  EXPECT_EQ("...", row(3));
  EXPECT_EQ("- Verify OK", row(4));
  EXPECT_EQ(5, console_.cursorRow());
  EXPECT_EQ(0, bells());
}

TEST_F(ReadBackVerifierTest, TwoDifferencesInFileOrderAndVerifyFailedWithOneBell) {
  store(0x1000, {0x05, 0x78, 0x07, 0xFF});  // SPEED holds 1400, NEG reads 255
  EXPECT_EQ(2, verify("&H1000\r\n2,SPEED,1500\r\n1,SAME,7\r\n1,NEG,-1\r\n"));
  EXPECT_EQ(kHeader + kEmptyLines +
                "   SPEED                                 1500    --      1400\r\n"
                "   NEG                                   -1      --      255\r\n" +
                countLine(2),
            report());
  EXPECT_EQ("- Verify Failed", row(4));
  EXPECT_EQ(1, bells());
}

TEST_F(ReadBackVerifierTest, IntegerTextsCompareAsNumbersAndOtherTextsByteForByte) {
  struct Case {
    const char* record;
    std::vector<std::uint8_t> memory;  // from 2000 on
    bool differs;
  };
  const Case cases[] = {
      {"1,A,1", {0x01}, false},
      {"1,A,01", {0x01}, false},        // a leading zero: the loader stored 1
      {"1,A,+1", {0x01}, false},        // a plus sign
      {"2,VE, 99", {0x00, 0x63}, false},  // a blank before the digits, as VREF comes
      {"2,VE,050", {0x00, 0x32}, false},
      {"1,A,  +007", {0x07}, false},
      {"1,A,-0", {0x00}, false},
      {"1,A,0000", {0x00}, false},
      {"1,A,000000000000000000001", {0x01}, false},
      {"4,A,-01", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"1,A,255", {0xFF}, false},
      {"1,A,-1", {0xFF}, true},         // a 1-byte value reads back unsigned
      {"2,A,-1", {0xFF, 0xFF}, true},   // compared whole, not modulo the size
      {"1,A,256", {0x00}, true},
      {"1,A,300", {0x2C}, true},
      {"2,VE,050", {0x00, 0x33}, true},  // padded, and the memory is wrong
      {"2,VE, 99", {0x00, 0x62}, true},
      {"1,A,1 ", {0x01}, false},        // a trailing blank: the loader stored 1
      {"2,VE,99 ", {0x00, 0x63}, false},  // a setting padded after its digits
      {"2,VE,99 ", {0x00, 0x62}, true},
      {"1,A,1 1", {0x01}, true},        // a blank inside: the loader stored 1, not 11
      {"1,A,\t1", {0x01}, true},        // a tab is no blank
      {"1,A,- 1", {0x01}, true},
      {"1,A,+-1", {0x01}, true},
      {"1,A,2.5", {0x02}, true},        // the loader rounded it: not what was written
      {"1,A,1E0", {0x01}, true},
      {"1,A,", {0x00}, true},           // an empty value
      {"1,A,   ", {0x00}, true},        // blanks only
      {"1,A,-", {0x00}, true},
      {"1,A,B,1", {0x01}, true},        // a fourth field belongs to the value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    unsigned address = 0x2000;
    for (std::uint8_t byte : c.memory) controller.memory[address++] = byte;
    files_.files[kTransferFileName] = "8192\r\n" + std::string(c.record) + "\r\n";
    const bool verified = verifyListing(files_, monitor, console_, lastLoadedName_, [] {}) == 0;
    EXPECT_TRUE(report().ends_with(countLine(c.differs ? 1 : 0))) << report();
    EXPECT_EQ(!c.differs, verified);
  }
}

TEST_F(ReadBackVerifierTest, ATransferFileThatEndsEarlyIsNamedInItsError) {
  try {
    verify("");
    FAIL() << "no error";
  } catch (const OperationError& error) {
    EXPECT_EQ(62, error.number());
    EXPECT_EQ("transfer.txt: ends after 0 bytes", error.diagnostic());
  }
}

TEST_F(ReadBackVerifierTest, DifferingPaddedValueIsReportedAsWritten) {
  store(0x1000, {0x00, 0x33});
  verify("&H1000\r\n2,VE_SETTING, 050\r\n");
  EXPECT_EQ(kHeader + kEmptyLines + "   VE_SETTING" + std::string(27, ' ') + "  050    --      51\r\n" +
                countLine(1),
            report());
}

TEST(DifferenceLineTest, PadsNameAndExpectedValueWithoutCutting) {
  const std::string name37(37, 'N');
  const std::string name38(38, 'N');
  struct Case {
    std::string name;
    std::string expected;
    std::string readBack;
    std::string line;
  };
  const Case cases[] = {
      {"SPEED", "1500", "1400",
       "   SPEED" + std::string(32, ' ') + " 1500" + std::string(3, ' ') + " --      1400"},
      {name37, "5", "6", "   " + name37 + " 5" + std::string(6, ' ') + " --      6"},
      {name38, "5", "6", "   " + name38 + " 5" + std::string(5, ' ') + " --      6"},
      {"A", "12345678", "1", "   A" + std::string(36, ' ') + " 12345678 --      1"},
      {"", "", "0", std::string(40, ' ') + std::string(8, ' ') + " --      0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "," + c.expected);
    EXPECT_EQ(c.line, differenceLine(c.name, c.expected, c.readBack));
  }
  EXPECT_EQ(61u, cases[0].line.size());
  EXPECT_EQ(41u, cases[1].line.find('5')) << "the expected value starts in column 42";
  EXPECT_EQ(49u, cases[1].line.find('-')) << "the hyphens stand in columns 50 and 51";
}

TEST(RecordFieldsTest, ValueFollowsTheFirstCommaFromTheThirdCharacter) {
  struct Case {
    const char* line;
    const char* expected;
    const char* name;  // nullptr: cutting out the name fails with 5
  };
  const Case cases[] = {
      {"2,SPEED,1500", "1500", "SPEED"},
      {"2,A,B,7", "B,7", "A"},
      {"2,,3", "3", ""},
      {",A,5", "5", "A"},
      {"12,SPEED,5", "SPEED,5", nullptr},  // the first comma stands after the 2nd character
      {"2,A", "2,A", nullptr},             // one comma: the whole line is the value
      {"2A", "2A", nullptr},
      {",,5", ",,5", nullptr},             // no comma from the 3rd character on
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.expected, expectedValueText(c.line));
    if (c.name != nullptr) {
      EXPECT_EQ(c.name, recordNameText(c.line));
    } else {
      try {
        recordNameText(c.line);
        ADD_FAILURE() << "no error 5";
      } catch (const OperationError& error) {
        EXPECT_EQ(5, error.number());
      }
    }
  }
}

TEST_F(ReadBackVerifierTest, ReportHeaderCarriesTheLastLoadedName) {
  struct Case {
    std::string name;
    std::string header;
  };
  const Case cases[] = {
      {"", "Esito comparazione : ----- File:  con Convertitore ----------\r\n"},
      {"P 1", "Esito comparazione : ----- File: P 1 con Convertitore ----------\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lastLoadedName_ = c.name;
    verify("&H1000\r\n");
    EXPECT_EQ(c.header + kEmptyLines + countLine(0), report());
  }
}

TEST_F(ReadBackVerifierTest, OnlyTheFirstLineReadsNothingAndVerifiesOk) {
  verify("&H1000\r\n");
  EXPECT_EQ(Texts{}, controller_.commands);
  EXPECT_EQ("", row(3));
  EXPECT_EQ("- Verify OK", row(4));
}

TEST_F(ReadBackVerifierTest, ReadBackAddressWrapsAt65536) {
  verify("65532\r\n4,A,0\r\n2,B,0\r\n");
  EXPECT_EQ(Texts({"FFFC", "FFFD", "FFFE", "FFFF", "0000", "0001"}), controller_.readAddresses());
  EXPECT_EQ(kHeader + kEmptyLines + countLine(0), report());
}

TEST_F(ReadBackVerifierTest, SizeZeroReadsNothingAndComparesWithZero) {
  store(0x1000, {0x04});
  verify("&H1000\r\n0,B,0\r\n0,C,5\r\n1,D,4\r\n");
  EXPECT_EQ(Texts({"1000"}), controller_.readAddresses()) << "the address does not move";
  EXPECT_EQ(kHeader + kEmptyLines + "   C" + std::string(36, ' ') + " 5       --      0\r\n" +
                countLine(1),
            report());
}

// The cell stored 5A where 0 was loaded, and every reply to its "R" comes with its
// first character damaged: it reads as no value, never as the 00 that would match.
TEST_F(ReadBackVerifierTest, AByteThatNeverReadsBackReadablyIsADifference) {
  store(0x1000, {0x00, 0x5A, 0x07});
  for (std::size_t i = 0; i <= MonitorCommands::kReadRetries; ++i) {
    controller_.readReplies[1 + i] = "\xB5" "A";
  }
  verify("&H1000\r\n1,A,0\r\n1,ZERO,0\r\n1,C,7\r\n");
  EXPECT_EQ(kHeader + kEmptyLines + "   ZERO" + std::string(33, ' ') +
                " 0       --      could not be read\r\n" + countLine(1),
            report());
  EXPECT_EQ(Texts({"1000", "1001", "1001", "1001", "1001", "1002"}),
            controller_.readAddresses());
  EXPECT_EQ("- Verify Failed", row(4));
}

// A reply digit turned into another reads as a value. A record that reads different is
// read again, each byte until two readings agree, before it is told: one damaged reply
// gives no difference, and a cell that does differ is told with what it holds.
TEST_F(ReadBackVerifierTest, ARecordThatReadsDifferentIsReadAgainBeforeItIsTold) {
  store(0x1000, {0x12, 0x34, 0x07});
  controller_.readReplies[1] = "35";  // B's one byte, 34, read once as 35
  controller_.readReplies[4] = "08";  // C's 07 read as 08 ...
  controller_.readReplies[5] = "09";  // ... and as 09 on its second reading
  verify("&H1000\r\n1,A,18\r\n1,B,52\r\n1,C,5\r\n");
  EXPECT_EQ(Texts({"1000", "1001", "1001", "1001", "1002", "1002", "1002", "1002"}),
            controller_.readAddresses())
      << "B: once, then twice alike; C: once, then until two readings agree";
  EXPECT_EQ(kHeader + kEmptyLines + "   C" + std::string(36, ' ') + " 5       --      7\r\n" +
                countLine(1),
            report());
}

// Ten records of distinct bytes from 1000, so a reply paired with the wrong command
// cannot read back equal by chance. R4 holds 12 34 56 78 at 1004 to 1007.
const std::string kTenRecords =
    "&H1000\r\n1,R1,17\r\n2,R2,4660\r\n1,R3,51\r\n4,R4,305419896\r\n1,R5,85\r\n"
    "2,R6,26505\r\n1,R7,119\r\n1,R8,136\r\n2,R9,39321\r\n1,R10,170\r\n";
const std::vector<std::uint8_t> kTenRecordsBytes = {0x11, 0x12, 0x34, 0x33, 0x12, 0x34, 0x56, 0x78,
                                                    0x55, 0x67, 0x89, 0x77, 0x88, 0x99, 0x99, 0xAA};
// Replies at once, and paced at 9600 baud so the rest of a reply is still on its way.
const Clock::Duration kReplyPacings[] = {Clock::Duration{}, std::chrono::microseconds(1042)};

// One damaged "R" reply, a garbled character or a bit-flipped digit: that byte is read
// again and every record is read with its own replies, so nothing differs.
TEST_F(ReadBackVerifierTest, OneDamagedReadReplyIsReadAgainAndEveryRecordIsEqual) {
  for (Clock::Duration characterTime : kReplyPacings) {
    for (bool lineError : {true, false}) {
      SCOPED_TRACE(testing::Message() << characterTime.count() << (lineError ? " line error" : " flipped"));
      FakeControllerLine controller;
      MonitorCommands monitor(controller.link());
      controller.replyCharacterTime = characterTime;
      for (std::size_t i = 0; i < kTenRecordsBytes.size(); ++i) {
        controller.memory[0x1000 + i] = kTenRecordsBytes[i];
      }
      if (lineError) {
        controller.lineErrorOnRead = {5};  // R4's second byte, 34
      } else {
        controller.readReplies[5] = "\xB3" "4";
      }
      files_.files[kTransferFileName] = kTenRecords;
      verifyListing(files_, monitor, console_, lastLoadedName_, [] {});
      EXPECT_EQ(kHeader + kEmptyLines + countLine(0), report());
      EXPECT_EQ(17u, controller.readAddresses().size());
      EXPECT_EQ("1005", controller.readAddresses()[6]) << "the damaged byte is asked for again";
    }
  }
}

// One garbled character on one "E" reply: the controller stored the byte, the reply is
// dropped with the rest of what came, and no later reply is taken for the wrong command.
TEST_F(ReadBackVerifierTest, OneLineErrorOnAWriteReplyLeavesEveryRecordEqual) {
  for (Clock::Duration characterTime : kReplyPacings) {
    SCOPED_TRACE(characterTime.count());
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.replyCharacterTime = characterTime;
    controller.lineErrorOnReply = {5};  // the "E" of R4's second byte
    files_.files[kTransferFileName] = kTenRecords;
    std::string loadedName;
    loadListing(files_, monitor, console_, loadedName);
    ASSERT_EQ(16u, controller.writtenBytes().size());
    verifyListing(files_, monitor, console_, lastLoadedName_, [] {});
    EXPECT_EQ(kHeader + kEmptyLines + countLine(0), report());
    EXPECT_EQ(16u, controller.readAddresses().size());
  }
}

TEST_F(ReadBackVerifierTest, ChannelsCloseAfterTheReportAndBeforeTheVerdict) {
  verify("&H1000\r\n1,A,0\r\n");
  EXPECT_EQ(1, closes_);
  EXPECT_EQ(report(), reportAtClose_);
  EXPECT_EQ(std::string(80, ' '), verdictRowAtClose_);
  EXPECT_FALSE(controller_.link().isOpen());
  EXPECT_EQ("- Verify OK", row(4));
}

// The caller acts between the closed channels and the verdict, knowing the count.
TEST_F(ReadBackVerifierTest, ReportIsClosedBeforeTheChannelsAndTheVerdict) {
  Texts steps;
  ClosingRecorder files(steps);
  files.disk.files[kTransferFileName] = "&H1000\r\n1,A,1\r\n";
  verifyListing(
      files, monitor_, console_, lastLoadedName_,
      [&] {
        steps.push_back("channels closed");
        steps.push_back("verdict row: " + row(4));
      },
      [&](int differenceCount) {
        steps.push_back("before the verdict: " + std::to_string(differenceCount) + " differences");
        steps.push_back("verdict row: " + row(4));
      });
  steps.push_back("verdict row: " + row(4));
  EXPECT_EQ(Texts({"report closed", "channels closed", "verdict row: ",
                   "before the verdict: 1 differences", "verdict row: ",
                   "verdict row: - Verify Failed"}),
            steps);
}

TEST_F(ReadBackVerifierTest, FullDiskKeepsTheLinesWrittenAndShowsNoVerdict) {
  const std::string transfer = "&H1000\r\n1,A,1\r\n1,B,2\r\n";
  const std::string written = kHeader + kEmptyLines;
  files_.diskSpace = transfer.size() + written.size() + 10;
  EXPECT_EQ(61, errorOfVerify(transfer));
  EXPECT_EQ(written + "   A      ", report()) << "what fitted of the first difference stays";
  EXPECT_EQ(Texts({"1000", "1000", "1000"}), controller_.readAddresses())
      << "the report is written as the records are read: A's, read again as it differs";
  EXPECT_EQ(0, closes_);
  EXPECT_EQ("", row(4));
  EXPECT_EQ(0, bells());
}

TEST_F(ReadBackVerifierTest, StartAddressThatIsNotANumberReadsNothingBack) {
  for (const char* transfer : {"xyz\r\n1,A,0\r\n", "\r\n1,A,0\r\n", "&H1000,5\r\n1,A,0\r\n"}) {
    SCOPED_TRACE(transfer);
    EXPECT_EQ(13, errorOfVerify(transfer));
  }
  EXPECT_EQ(Texts{}, controller_.commands);
  EXPECT_EQ(0, closes_);
  EXPECT_EQ("", report()) << "not even the header line";
}

TEST_F(ReadBackVerifierTest, FailuresReachTheCaller) {
  struct Case {
    const char* name;
    const char* transfer;  // nullptr: no transfer file
    int number;
  };
  const Case cases[] = {
      {"no transfer file", nullptr, 53},
      {"a differing line without a name", "&H1000\r\n1,A,0\r\n1,BAD\r\n", 5},
      {"an empty line: its size is no number", "&H1000\r\n\r\n", 13},
      {"a size out of range", "&H1000\r\n40000,A,1\r\n", 6},
      {"a size the loader does not store", "&H1000\r\n3,A,1\r\n", 6},
  };
  int verdictsDue = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files_.files.erase(kTransferFileName);
    int number = 0;
    try {
      if (c.transfer != nullptr) files_.files[kTransferFileName] = c.transfer;
      verifyListing(files_, monitor_, console_, lastLoadedName_, [this] { ++closes_; },
                    [&](int) { ++verdictsDue; });
    } catch (const OperationError& error) {
      number = error.number();
    }
    EXPECT_EQ(c.number, number);
  }
  EXPECT_EQ(0, closes_);
  EXPECT_EQ(0, verdictsDue);
  EXPECT_EQ(0, bells());
}

}  // namespace
}  // namespace k731
