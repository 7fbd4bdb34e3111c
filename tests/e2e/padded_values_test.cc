// Identity values that come padded ("050", " 99") go into the transfer file as they
// came, are loaded as their numbers and must verify as those numbers: a controller
// loaded right shows "- Verify OK", one whose memory is wrong still fails.
#include <gtest/gtest.h>

#include "harness.h"

namespace k731e2e {
namespace {

constexpr int kVeRecord = 146;
constexpr int kVrefRecord = 147;

std::string hex4(unsigned address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", address & 0xFFFF);
  return text;
}

/// The value text of record `number` in the transfer file.
std::string valueOfRecord(const std::vector<TransferRecord>& records, int number) {
  return records.at(static_cast<std::size_t>(number - 1)).value;
}

using PaddedValueTest = SimulatedControllerTest;

TEST_F(PaddedValueTest, PaddedVeAndVrefVerifyOkAsTheirNumbers) {
  ASSERT_NO_FATAL_FAILURE(start({"--ve", "050", "--vref", " 99"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  EXPECT_FALSE(loader->everShown("- Verify Failed"));

  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(valueOfRecord(loaded, kVeRecord), "050") << "written as the controller sent it";
  EXPECT_EQ(valueOfRecord(loaded, kVrefRecord), " 99");
  EXPECT_EQ(reportText(),
            reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n\r\n" + countLine(0) + "\r\n");
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));

  const SimLog log = finishedLog();
  for (const auto& [number, value] : {std::pair{kVeRecord, 50u}, std::pair{kVrefRecord, 99u}}) {
    const TransferRecord& record = loaded.at(static_cast<std::size_t>(number - 1));
    ASSERT_EQ(record.size, 2) << record.name;
    ASSERT_TRUE(log.memory.count(record.address + 1)) << record.name;
    EXPECT_EQ(log.memory.at(record.address) * 256 + log.memory.at(record.address + 1), value)
        << record.name << " is loaded as its number";
  }
  EXPECT_EQ(log.count("memory_differences"), 0);
}

// Blanks after the digits are dropped by the loader as by the comparison.
TEST_F(PaddedValueTest, SettingsPaddedAfterTheirDigitsVerifyOk) {
  ASSERT_NO_FATAL_FAILURE(start({"--ve", "99 ", "--vref", "7  "}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(valueOfRecord(loaded, kVeRecord), "99 ");
  EXPECT_TRUE(reportText().ends_with(countLine(0) + "\r\n")) << reportText();
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(0));
  const SimLog log = finishedLog();
  const TransferRecord& vref = loaded.at(static_cast<std::size_t>(kVrefRecord - 1));
  EXPECT_EQ(log.memory.at(vref.address) * 256 + log.memory.at(vref.address + 1), 7u);
}

TEST_F(PaddedValueTest, PaddedVeWhoseMemoryIsWrongStillFails) {
  const std::vector<TransferRecord> layout = sampleRecords();
  const TransferRecord& ve = layout.at(kVeRecord - 1);
  ASSERT_EQ(ve.size, 2);
  // The low byte keeps 0x33: the controller holds 51, not 50.
  ASSERT_NO_FATAL_FAILURE(
      start({"--ve", "050", "--vref", " 99", "--stuck", hex4(ve.address + 1) + "=33"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  EXPECT_TRUE(loader->screen().contains("- Verify Failed"));
  EXPECT_FALSE(loader->everShown("- Verify OK"));
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(reportText(), reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n" +
                              differenceLine(ve.name, "050", "51") + "\r\n\r\n" + countLine(1) +
                              "\r\n");
  loader->type("q");
  EXPECT_TRUE(loader->exitsWith(6)) << "quit after \"- Verify Failed\"";
}

}  // namespace
}  // namespace k731e2e
