#include "register_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace k731sim {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

TEST(FrameCheck, XorsEverythingAfterStxThroughEtx) {
  struct Case {
    std::string frame;
    std::string check;
  } cases[] = {
      {bytes({0x02, 0x80, '4', '0', '7', '0', 0x03}), "80"},       // read 407
      {bytes({0x02, 0x80, '0', '0', '8', '1', '0', 0x03}), "BA"},  // write 8 "0"
      {bytes({0x02, 0x80, '5', '0', '0', '1', '1', 0x03}), "B6"},  // write 500 "1"
      {bytes({0x02, 0x0A, 0x03}), "09"},                           // leading zero
      {bytes({0x02, 0x80, '4', '0', '7', '1', 'z', 0x03}), "FB"},  // letters upper case
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.check);
    EXPECT_EQ(row.check, frameCheck(row.frame));
  }
}

/// Feeds every byte; gives the requests completed and counts the damaged frames.
struct ReaderRun {
  std::vector<RegisterRequest> requests;
  std::vector<std::string> damages;
};

ReaderRun feed(const std::string& stream) {
  RequestFrameReader reader;
  ReaderRun run;
  for (char byte : stream) {
    switch (reader.take(byte)) {
      case RequestFrameReader::Outcome::kRequest:
        run.requests.push_back(reader.request());
        break;
      case RequestFrameReader::Outcome::kDamagedFrame:
        run.damages.push_back(reader.damage());
        break;
      case RequestFrameReader::Outcome::kNothingYet:
        break;
    }
  }
  return run;
}

TEST(RequestFrameReader, ReadsEveryRequestOfALoadingCycle) {
  struct Case {
    std::string frame;
    std::string digits;
    char command;
    std::string data;
  } cases[] = {
      {bytes({0x02, 0x80, 0x34, 0x30, 0x37, 0x30, 0x03, 0x38, 0x30}), "407", '0', ""},
      {bytes({0x02, 0x80, 0x33, 0x32, 0x33, 0x30, 0x03, 0x38, 0x31}), "323", '0', ""},
      {bytes({0x02, 0x80, 0x34, 0x30, 0x34, 0x30, 0x03, 0x38, 0x33}), "404", '0', ""},
      {bytes({0x02, 0x80, 0x33, 0x31, 0x31, 0x30, 0x03, 0x38, 0x30}), "311", '0', ""},
      {bytes({0x02, 0x80, 0x33, 0x31, 0x30, 0x30, 0x03, 0x38, 0x31}), "310", '0', ""},
      {bytes({0x02, 0x80, 0x33, 0x32, 0x35, 0x30, 0x03, 0x38, 0x37}), "325", '0', ""},
      {bytes({0x02, 0x80, 0x30, 0x30, 0x38, 0x31, 0x30, 0x03, 0x42, 0x41}), "008", '1', "0"},
      {bytes({0x02, 0x80, 0x35, 0x30, 0x30, 0x31, 0x31, 0x03, 0x42, 0x36}), "500", '1', "1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.digits);
    ReaderRun run = feed(row.frame);
    ASSERT_EQ(1u, run.requests.size());
    EXPECT_TRUE(run.damages.empty());
    EXPECT_EQ(row.digits, run.requests[0].registerDigits);
    EXPECT_EQ(row.command, run.requests[0].command);
    EXPECT_EQ(row.data, run.requests[0].data);
    EXPECT_EQ(row.frame, run.requests[0].wholeFrame);
  }
}

/// The frame body (STX through ETX) with its right check characters.
std::string withCheck(const std::string& body) { return body + frameCheck(body); }

TEST(RequestFrameReader, DropsDamagedFramesAndKeepsReading) {
  const std::string good = bytes({0x02, 0x80, '4', '0', '7', '0', 0x03, '8', '0'});
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> damages;
  } cases[] = {
      {"wrong check",
       bytes({0x02, 0x80, '4', '0', '7', '0', 0x03, '8', '1'}),
       {"wrong check characters"}},
      {"another device address",
       withCheck(bytes({0x02, 0x81, '4', '0', '7', '0', 0x03})),
       {"frame for another device address"}},
      {"letters in the register number",
       withCheck(bytes({0x02, 0x80, '4', 'A', '7', '0', 0x03})),
       {"register number is not three digits"}},
      {"unknown command",
       withCheck(bytes({0x02, 0x80, '4', '0', '7', '2', 0x03})),
       {"unknown command character"}},
      {"read carrying data",
       withCheck(bytes({0x02, 0x80, '4', '0', '7', '0', '1', 0x03})),
       {"read request carrying data"}},
      {"write without data",
       withCheck(bytes({0x02, 0x80, '0', '0', '8', '1', 0x03})),
       {"write request without data"}},
      {"new STX inside a frame", bytes({0x02, 0x80, '4', '0'}), {"frame cut short by a new STX"}},
      {"noise before the frame", "xx\r\n", {}},
      {"frame longer than any request",
       std::string(1, 0x02) + std::string(80, 'A'),
       {"frame longer than any request"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    ReaderRun run = feed(row.stream + good);
    EXPECT_EQ(row.damages, run.damages);
    ASSERT_EQ(1u, run.requests.size());
    EXPECT_EQ(good, run.requests[0].wholeFrame);
  }
}

TEST(RequestFrameReader, RefusesLowerCaseCheckCharacters) {
  // Check 0xFB written as "fb": the loader must send upper-case hex.
  std::string frame = withCheck(bytes({0x02, 0x80, '4', '0', '7', '1', 'z', 0x03}));
  ASSERT_EQ("FB", frame.substr(frame.size() - 2));
  frame.replace(frame.size() - 2, 2, "fb");
  ReaderRun run = feed(frame);
  EXPECT_TRUE(run.requests.empty());
  ASSERT_EQ(1u, run.damages.size());
  EXPECT_EQ("wrong check characters", run.damages[0]);
}

TEST(BuildReplyFrame, PutsTheDataFromPositionSevenOn) {
  const std::string frame = buildReplyFrame("407", "518244 ");
  // Positions from 1: STX, 0x80, three digits, "0", data at 7..13, ETX, check.
  EXPECT_EQ(bytes({0x02, 0x80, '4', '0', '7', '0'}) + "518244 " + bytes({0x03}) +
                frameCheck(frame.substr(0, 14)),
            frame);
  EXPECT_EQ("518244 ", frame.substr(6, 7));
}

TEST(BuildReplyFrame, CanHideANulBeforeTheEtx) {
  const std::string frame = buildReplyFrame("008", "0", true);
  EXPECT_EQ(bytes({0x02, 0x80, '0', '0', '8', '0', '0', 0x00, 0x03}) + "BB", frame);
}

}  // namespace
}  // namespace k731sim
