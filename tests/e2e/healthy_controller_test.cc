// A healthy simulated controller: the whole loading cycle as the operator sees it, the
// files it leaves, and the traffic the controller received.
#include <gtest/gtest.h>

#include "harness.h"

namespace k731e2e {
namespace {

// Identity values of our own, so the transfer file shows that they were put in.
const std::vector<std::string> kIdentity = {"--crc", "09AF", "--ve", "230", "--vref", "115"};
constexpr const char* kCrcDecimal = "2479";      // 0x09AF
const std::string kSerial = "SN01234567";        // the simulator's default
const std::string kModification = "EM02.05-A1";  // the simulator's default

/// The value of a listing record line ("size,name,value") replaced.
std::string withValue(const std::string& line, const std::string& value) {
  return line.substr(0, line.find(',', line.find(',') + 1) + 1) + value;
}

/// The transfer file expected from 518244.txt and the identity above.
std::string expectedTransfer() {
  const std::string listing = readFile(examplesDirectory() + "/518244.txt");
  std::vector<std::string> records = listingLines(listing);
  std::map<int, std::string> substituted = {{2, kCrcDecimal}, {146, "230"}, {147, "115"}};
  for (int word = 0; word < 5; ++word) {
    substituted[20 + word] = wordText(kSerial[2 * word], kSerial[2 * word + 1]);
    substituted[25 + word] = wordText(kModification[2 * word], kModification[2 * word + 1]);
  }
  std::string text = listing.substr(0, listing.find("\r\n") + 2);
  for (std::size_t k = 1; k <= records.size(); ++k) {
    const auto found = substituted.find(static_cast<int>(k));
    text +=
        (found == substituted.end() ? records[k - 1] : withValue(records[k - 1], found->second)) +
        "\r\n";
  }
  return text;
}

/// Every byte of every record stands in the controller's memory as the loader sent it.
::testing::AssertionResult memoryHoldsListing(const SimLog& log,
                                              const std::vector<TransferRecord>& records) {
  for (const TransferRecord& record : records) {
    const std::vector<std::uint8_t> bytes = valueBytes(record);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const unsigned address = (record.address + static_cast<unsigned>(i)) & 0xFFFF;
      const auto found = log.memory.find(address);
      if (found == log.memory.end() || found->second != bytes[i]) {
        return ::testing::AssertionFailure()
               << "record " << record.number << " (" << record.name << ") byte " << i << " at "
               << std::hex << address << " is not " << static_cast<unsigned>(bytes[i]);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

using HealthyControllerTest = SimulatedControllerTest;

TEST_F(HealthyControllerTest, WholeCycleVerifiesOkWritesBothFilesAndQuitsWithStatusZero) {
  std::vector<std::string> options = kIdentity;
  options.push_back("--exit-on-close");
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(loader->shows("  Electrical Modification Level: "));
  EXPECT_EQ(loader->screen().textAt(6, 1, 27), "  Parameter Structure CRC: ");
  EXPECT_EQ(loader->screen().textAt(6, 35, 5), "09AF ");
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verify OK"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_EQ(loader->screen().bells(), 0) << "no bell after an intact load";
  // The closing advice fills one row up to "THE FUTURE " and goes on on the next.
  const std::string advice =
      " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE THE "
      "UPDATING "
      "LEVEL. SWITCH OFF THE CONTROLLER";
  const auto adviceAt = loader->screen().find(advice.substr(0, 40));
  ASSERT_TRUE(adviceAt) << loader->screen().dump();
  const int adviceRow = adviceAt->first;
  EXPECT_EQ(loader->screen().rowText(adviceRow), advice.substr(0, 80));
  EXPECT_EQ(loader->screen().textAt(adviceRow + 1, 1, 45), advice.substr(80));
  EXPECT_EQ(loader->screen().textAt(adviceRow + 2, 1, static_cast<int>(kQuitQuestion.size())),
            kQuitQuestion);
  EXPECT_EQ(loader->screen().textAt(adviceRow - 1, 1, 12), "- Verify OK ");
  EXPECT_FALSE(loader->everShown("- Verify Failed"));

  // The transfer file: the listing's first 155 lines with the controller's identity in.
  const std::string transfer = transferText();
  const auto transferLines = crlfLines(transfer);
  ASSERT_TRUE(transferLines) << "every line ends with CR LF";
  EXPECT_EQ(transferLines->size(), 155u);
  EXPECT_EQ((*transferLines)[2], "2,PARAM_STRUCTURE_CRC," + std::string(kCrcDecimal));
  EXPECT_EQ((*transferLines)[146].substr((*transferLines)[146].rfind(',') + 1), "230");
  EXPECT_EQ((*transferLines)[147].substr((*transferLines)[147].rfind(',') + 1), "115");
  EXPECT_EQ(transfer, expectedTransfer());

  // The report: header with the last record's name, no difference, count 0.
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(reportText(),
            reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n\r\n" + countLine(0) + "\r\n");
  EXPECT_EQ(reportText().substr(0, 76),
            "Esito comparazione : ----- File: MISC_CUSTOM_4 con Convertitore ----------\r\n");
  EXPECT_EQ(countLine(0), "                         Riscontrate 0  differenze");

  // The controller let go when the loader closed the port after the verification.
  ASSERT_TRUE(sim->waitExit(deadlineIn(kHangGuard)))
      << "the simulator did not end when the port was closed";
  const SimLog log = sim->log();
  ASSERT_TRUE(log.complete);
  EXPECT_EQ(log.summary.at("end"), "closed");
  EXPECT_EQ(log.count("frames"), 8)
      << "six identity reads, the serial-mode write, the monitor-mode write";
  for (const char* request : {"407 read", "323 read", "404 read", "311 read", "310 read",
                              "325 read", "008 write", "500 write"}) {
    EXPECT_EQ(log.requests.count(request) ? log.requests.at(request) : 0, 1) << request;
  }
  EXPECT_EQ(log.count("damaged_frames"), 0);
  EXPECT_EQ(log.count("c"), 1);
  EXPECT_EQ(log.notes("C "), std::vector<std::string>{"C 09AF"});
  const long bytes = totalBytes(loaded);
  EXPECT_EQ(log.count("e"), bytes);
  EXPECT_EQ(log.count("r"), bytes);
  EXPECT_EQ(log.count("commands"), 1 + 2 * bytes);
  EXPECT_EQ(log.count("malformed"), 0);
  EXPECT_EQ(log.count("memory_differences"), 0);
  EXPECT_EQ(log.count("bytes_written"), bytes);
  EXPECT_TRUE(memoryHoldsListing(log, loaded));

  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
  EXPECT_TRUE(loader->screen().contains("- Verify OK")) << "the last screen stays";
  const termios modes = loader->modesNow();
  EXPECT_EQ(modes.c_lflag, loader->modesAtStart().c_lflag);
}

// Words of 32768 and more are written unsigned, exactly as the controller holds them, so
// the serial number and modification level records load and verify unchanged.
TEST_F(HealthyControllerTest, IdentityWordsWithTheHighBitSetAreWrittenUnsigned) {
  ASSERT_NO_FATAL_FAILURE(start({"--serial", "\\xFF\\xFF\\x80\\x02\\x7F\\xFFSN  ",
                                 "--modification", "\\x80\\x01EM02.05-A"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verify OK"));
  const auto lines = crlfLines(transferText());
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 155u);
  const auto valueOf = [&](int record) {
    const std::string& line = (*lines)[static_cast<std::size_t>(record)];
    return line.substr(line.rfind(',') + 1);
  };
  const std::vector<std::string> serialWords = {valueOf(20), valueOf(21), valueOf(22),
                                                valueOf(23), valueOf(24)};
  EXPECT_EQ(serialWords, (std::vector<std::string>{"65535", "32770", "32767", "21326", "8224"}));
  EXPECT_EQ(valueOf(25), "32769");
  EXPECT_EQ(valueOf(25), wordText(0x80, 0x01)) << "the oracle agrees with the controller";
  EXPECT_EQ(reportText().substr(reportText().size() - 52), countLine(0) + "\r\n");
}

TEST_F(HealthyControllerTest, SecondCycleReopensThePortAndVerifiesOkAgain) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  ASSERT_TRUE(loader->screen().contains("- Verify OK"));
  loader->type("n");  // any key but Q or q: the next loading cycle
  ASSERT_TRUE(loader->waitFor([](const Screen& screen) { return !screen.contains("- Verify OK"); },
                              "the connect screen of the second cycle"));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("2"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  EXPECT_FALSE(loader->everShown("   Errore ")) << "no box 55 on reopening the port";
  EXPECT_FALSE(loader->everShown("- Verify Failed"));
  loader->type("Q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = finishedLog();
  ASSERT_TRUE(log.complete);
  EXPECT_EQ(log.count("frames"), 16);
  EXPECT_EQ(log.count("c"), 2);
  EXPECT_EQ(log.notes("register mode").size(), 1u) << "the second cycle's first frame";
  // The second cycle loaded 2207K4.txt: the report names its last record.
  const std::vector<TransferRecord> second = records();
  ASSERT_EQ(second.size(), 154u);
  EXPECT_EQ(transferText().substr(0, 8),
            readFile(examplesDirectory() + "/2207K4.txt").substr(0, 8));
  EXPECT_EQ(reportText(),
            reportHeader(second.back().name) + "\r\n\r\n\r\n\r\n\r\n" + countLine(0) + "\r\n");
  EXPECT_EQ(log.count("memory_differences"), 0);
}

}  // namespace
}  // namespace k731e2e
