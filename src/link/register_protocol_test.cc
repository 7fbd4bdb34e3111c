#include <gtest/gtest.h>

#include <string>

#include "link/fake_serial_device.h"
#include "link/register_link.h"

namespace k731 {
namespace {

std::string readRequest(int registerNumber) { return hexBytes(buildReadRequest(registerNumber)); }

TEST(RegisterRequestTest, TheRequestsOfALoadingCycleHaveTheirExactBytes) {
  struct Case {
    const char* purpose;
    std::string frame;
    const char* bytes;
  } cases[] = {
      {"listing code", buildReadRequest(407), "02 80 34 30 37 30 03 38 30"},
      {"serial number", buildReadRequest(323), "02 80 33 32 33 30 03 38 31"},
      {"structure CRC", buildReadRequest(404), "02 80 34 30 34 30 03 38 33"},
      {"VREF", buildReadRequest(311), "02 80 33 31 31 30 03 38 30"},
      {"VE", buildReadRequest(310), "02 80 33 31 30 30 03 38 31"},
      {"modification level", buildReadRequest(325), "02 80 33 32 35 30 03 38 37"},
      {"serial mode", buildWriteRequest(8, "0"), "02 80 30 30 38 31 30 03 42 41"},
      {"monitor mode", buildWriteRequest(500, "1"), "02 80 35 30 30 31 31 03 42 36"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.purpose);
    EXPECT_EQ(row.bytes, hexBytes(row.frame));
  }
}

TEST(RegisterRequestTest, TheRegisterFieldIsTheLastThreeDigitsWithoutSign) {
  EXPECT_EQ(readRequest(8).substr(0, 18), "02 80 30 30 38 30 ");
  EXPECT_EQ(readRequest(0).substr(0, 18), "02 80 30 30 30 30 ");
  EXPECT_EQ(readRequest(1407), readRequest(407));
  EXPECT_EQ(readRequest(-407), readRequest(407));
}

TEST(RegisterRequestTest, AWriteRequestCarriesItsWholeDataText) {
  std::string frame = buildWriteRequest(12, "AB");

  EXPECT_EQ(std::string("\x02\x80" "0121AB\x03", 9), frame.substr(0, 9));
  EXPECT_EQ(frameCheck(frame.substr(0, 9)), frame.substr(9));
  EXPECT_EQ(11u, frame.size());
}

TEST(FrameCheckTest, IsTheUpperCaseHexOfTheXorAfterTheStx) {
  struct Case {
    const char* name;
    std::string frame;
    const char* check;
  } cases[] = {
      {"leading zero", std::string("\x02\x0A\x03"), "09"},
      {"the STX stays out", std::string("\x02\x02\x03"), "01"},
      {"upper-case digits", std::string("\x02\x80\x2A\x03", 4), "A9"},
      {"the worked example", std::string("\x02\x80" "4070\x03"), "80"},
      {"a check of zero", std::string("\x02\x03\x03"), "00"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.check, frameCheck(row.frame));
  }
}

// A reply is STX, the address byte, the register field, its data, ETX and two check
// characters. One without data (a register that holds an empty text) is the shortest
// that can name a register: it is the answer, not a frame of another register's.
TEST(ReplyJudgementTest, TheShortestReplyNamesItsRegisterAndOneCharacterLessNamesNone) {
  const std::string request = buildReadRequest(407);
  auto framed = [](std::string body) { return body + frameCheck(body); };
  struct Case {
    const char* name;
    std::string reply;
    ReplyVerdict verdict;
  } cases[] = {
      {"no data", framed(std::string("\x02\x80" "407\x03")), ReplyVerdict::kAnswer},
      {"one character of data", framed(std::string("\x02\x80" "4075\x03")), ReplyVerdict::kAnswer},
      {"the register field cut short", framed(std::string("\x02\x80" "40\x03")),
       ReplyVerdict::kOtherRegister},
  };
  for (bool judgeCheck : {true, false}) {
    for (const Case& row : cases) {
      SCOPED_TRACE(std::string(row.name) + (judgeCheck ? ", check judged" : ", check not judged"));
      EXPECT_EQ(row.verdict, judgeReply(row.reply, request, judgeCheck));
    }
  }
}

}  // namespace
}  // namespace k731
