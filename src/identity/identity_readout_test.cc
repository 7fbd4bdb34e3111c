#include "identity/identity_readout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake_clock.h"
#include "console/fake_terminal.h"
#include "platform/operation_error.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

// A controller that answers each read request frame from a table and records the
// register numbers asked for, in order.
class ScriptedRegisters : public RegisterLink {
 public:
  void answer(int registerNumber, const std::string& reply) { replies_[buildReadRequest(registerNumber)] = reply; }

  std::string exchangeFrame(std::string_view request) override {
    auto found = replies_.find(std::string(request));
    if (found == replies_.end()) {
      ADD_FAILURE() << "unexpected request";
      return {};
    }
    asked.push_back(std::stoi(std::string(request.substr(2, 3))));
    return found->second;
  }
  void sendWithoutReply(std::string_view) override { ADD_FAILURE() << "nothing is sent without reply"; }

  std::vector<int> asked;

 private:
  std::map<std::string, std::string> replies_;
};

// The reply frame of a register: STX, 0x80, the register digits, "0", the data, ETX
// and two check characters; the data begins at position 7.
std::string replyFrame(int registerNumber, const std::string& data) {
  std::string digits = std::to_string(registerNumber);
  std::string frame = "\x02\x80" + digits + "0" + data + "\x03";
  return frame + frameCheck(frame);
}

// A row as the screen holds it: label at column 1, value at column 35, blanks after.
std::string identityRow(const std::string& label, const std::string& value) {
  std::string row = label;
  row.resize(34, ' ');
  row += value;
  row.resize(Console::kColumns, ' ');
  return row;
}

class IdentityReadoutTest : public ::testing::Test {
 protected:
  IdentityReadoutTest() {
    registers_.answer(407, replyFrame(407, "518244 "));
    registers_.answer(323, replyFrame(323, "SN01234567"));
    registers_.answer(404, replyFrame(404, "1a2F"));
    registers_.answer(311, replyFrame(311, "VR= 07"));
    registers_.answer(310, replyFrame(310, "VE=120"));
    registers_.answer(325, replyFrame(325, "ML00000001"));
    // Where the cycle leaves the cursor: column 1 of row 4.
    console_.clearScreen();
    console_.locate(3, 1);
    console_.writeLine("- READING CONTROLLER INFORMATION: ");
  }


  FakeClock clock_;
  FakeTerminal terminal_{clock_};
  Console console_{terminal_, clock_};
  ScriptedRegisters registers_;
  IdentityReadout readout_{registers_, console_};
  ControllerIdentity identity_;
};

TEST_F(IdentityReadoutTest, ShowsAndDecodesTheWholeIdentity) {
  ASSERT_TRUE(readout_.readListingCode(identity_));
  EXPECT_EQ(5, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());
  readout_.readIdentityValues(identity_);

  EXPECT_EQ((std::vector<int>{407, 323, 404, 311, 310, 325}), registers_.asked);
  const std::vector<std::string> expectedRows = {
      identityRow("  Actual Parameter Listing Code: ", "518244 "),
      identityRow("  Controller Serial Number: ", "SN0123"),  // six of the ten characters
      identityRow("  Parameter Structure CRC: ", "1a2F"),
      identityRow("  VREF setting: ", " 07"),
      identityRow("  VE setting: ", "120"),
      identityRow("  Electrical Modification Level: ", "ML0000"),
      identityRow("", ""),
  };
  for (int row = 4; row <= 10; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(expectedRows[row - 4], console_.rowText(row));
  }
  EXPECT_EQ(11, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());

  EXPECT_EQ("518244 ", identity_.listingCode);
  EXPECT_EQ("SN01234567", identity_.serialNumberText) << "all ten characters, for the records";
  EXPECT_EQ("ML00000001", identity_.modificationLevelText);
  EXPECT_EQ((std::array<std::string, 5>{"21326", "12337", "12851", "13365", "13879"}),
            identity_.serialWords);
  EXPECT_EQ("1a2F", identity_.structureCrcText);
  EXPECT_EQ("6703", identity_.structureCrcDecimal);
  EXPECT_EQ(" 07", identity_.vrefText);
  EXPECT_EQ("120", identity_.veText);
  EXPECT_EQ((std::array<std::string, 5>{"19788", "12336", "12336", "12336", "12337"}),
            identity_.modificationWords);
}

TEST_F(IdentityReadoutTest, AnUnknownCodeIsShownAndRefused) {
  registers_.answer(407, replyFrame(407, "2207k4 "));

  EXPECT_FALSE(readout_.readListingCode(identity_));

  EXPECT_EQ(identityRow("  Actual Parameter Listing Code: ", "2207k4 "), console_.rowText(4));
  EXPECT_EQ((std::vector<int>{407}), registers_.asked);
  EXPECT_EQ(5, console_.cursorRow());
}

TEST_F(IdentityReadoutTest, ASixCharacterCodeTakesTheEndOfTextAsItsSeventh) {
  registers_.answer(407, replyFrame(407, "2207K4"));

  EXPECT_TRUE(readout_.readListingCode(identity_));

  EXPECT_EQ(std::string("2207K4\x03"), identity_.listingCode);
  EXPECT_FALSE(hasBlankListingVariant(identity_));
}

TEST_F(IdentityReadoutTest, AShortSerialReplyFailsWith5AfterItIsShown) {
  registers_.answer(323, replyFrame(323, "SN0123"));  // 15 characters in all
  ASSERT_TRUE(readout_.readListingCode(identity_));

  EXPECT_EQ(5, errorNumberOf([&] { readout_.readIdentityValues(identity_); }));

  EXPECT_EQ(identityRow("  Controller Serial Number: ", "SN0123"), console_.rowText(5));
  EXPECT_EQ((std::vector<int>{407, 323}), registers_.asked);
}

TEST_F(IdentityReadoutTest, ShortTextFieldsAreJustShorter) {
  registers_.answer(407, "\x02\x80" "40705182");  // ends inside the code
  registers_.answer(311, "\x02\x80" "3110V");     // ends before position 10
  registers_.answer(310, "\x02\x80" "3100VE=1");  // only position 10 is there

  EXPECT_FALSE(readout_.readListingCode(identity_));
  readout_.readIdentityValues(identity_);

  EXPECT_EQ("5182", identity_.listingCode);
  EXPECT_EQ("", identity_.vrefText);
  EXPECT_EQ("1", identity_.veText);
  EXPECT_EQ(identityRow("  VREF setting: ", ""), console_.rowText(7));
  EXPECT_EQ(identityRow("  VE setting: ", "1"), console_.rowText(8));
}

TEST_F(IdentityReadoutTest, AShortStructureCrcFailsWith5AfterRow10) {
  registers_.answer(404, "\x02\x80" "4040" "1A2");
  ASSERT_TRUE(readout_.readListingCode(identity_));

  EXPECT_EQ(5, errorNumberOf([&] { readout_.readIdentityValues(identity_); }));

  EXPECT_EQ(identityRow("  Parameter Structure CRC: ", "1A2"), console_.rowText(6));
  EXPECT_EQ(identityRow("  Electrical Modification Level: ", "ML0000"), console_.rowText(9));
  EXPECT_EQ(11, console_.cursorRow());
}

}  // namespace
}  // namespace k731
