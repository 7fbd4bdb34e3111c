#include "monitor/monitor_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/operation_error.h"
#include "platform/test_outcomes.h"
#include "link/fake_controller.h"

namespace k731 {
namespace {

class MonitorCommandsTest : public ::testing::Test {
 protected:
  // What the commands put on the line since the link was opened.
  std::string sent() { return controller_.device().sent; }

  FakeControllerLine controller_;
  MonitorCommands monitor_{controller_.link()};
};

TEST_F(MonitorCommandsTest, WriteByteSendsEightBytesAndTakesOneReply) {
  struct Case {
    unsigned address;
    unsigned value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, 0, "E000000\r"},
      {65535, 255, "EFFFFFF\r"},
      {65536, 0x12, "E000012\r"},  // addresses are reduced modulo 65536
      {65537, 0x5, "E000105\r"},
      {4096, 171, "E1000AB\r"},
      {26, 0x1ab, "E001AAB\r"},  // only the low 8 bits of the value are a byte
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    monitor_.writeByte(c.address, c.value);
    expected += c.bytes;
    EXPECT_EQ(expected, sent());
    EXPECT_EQ(std::string(1, FakeController::kDefaultReply), monitor_.lastReply());
  }
  EXPECT_EQ(0u, controller_.device().bytesWaiting()) << "each reply is taken before the next line";
}

TEST_F(MonitorCommandsTest, StructureCheckCapitalisesOnlyLettersAToZ) {
  struct Case {
    const char* crc;
    const char* bytes;
  };
  const Case cases[] = {
      {"1a2f", "C1A2F\r"},
      {"", "C\r"},
      {"zA9\xe9", "CZA9\xe9\r"},  // bytes outside a to z stay as they are
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crc);
    monitor_.sendStructureCheck(c.crc);
    expected += c.bytes;
    EXPECT_EQ(expected, sent());
  }
}

TEST_F(MonitorCommandsTest, ReplyCharacterIsKeptUntilTheNextCommand) {
  controller_.commandReplies[0] = 'A';
  controller_.commandReplies[1] = '\x1b';
  EXPECT_EQ("", monitor_.lastReply());
  monitor_.sendStructureCheck("1A2F");
  EXPECT_EQ("A", monitor_.lastReply());
  monitor_.readValue(2, 0);
  EXPECT_EQ("A", monitor_.lastReply()) << "readValue leaves the reply alone";
  monitor_.writeByte(0, 0);
  EXPECT_EQ("\x1b", monitor_.lastReply());
}

// Characters that came while no command awaited a reply (a reply sent twice, a late
// one) belong to no command: taken as the next reply, they would pair every later
// command with the reply of the one before, and a read could show the byte before.
TEST(MonitorStaleCharactersTest, WhatCameBeforeACommandIsNotItsReply) {
  struct Case {
    const char* name;
    const char* stale;  // on the line before the command
    std::function<std::string(MonitorCommands&)> command;
    std::string expected;  // the reply taken, or the value read
  };
  const Case cases[] = {
      {"E", "X", [](MonitorCommands& m) { m.writeByte(0x1000, 1); return m.lastReply(); }, "K"},
      {"C", "X", [](MonitorCommands& m) { m.sendStructureCheck("1A2F"); return m.lastReply(); }, "K"},
      {"R after a reply come twice", "00", [](MonitorCommands& m) { return m.readValue(1, 0x2000); },
       "90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.memory[0x2000] = 0x5A;
    controller.device().arrive(c.stale);
    EXPECT_EQ(c.expected, c.command(monitor));
    EXPECT_EQ(0u, controller.device().bytesWaiting());
  }
}

TEST_F(MonitorCommandsTest, ReadValueCombinesBytesMostSignificantFirst) {
  struct Case {
    const char* name;
    int byteCount;
    unsigned address;
    std::vector<std::uint8_t> memory;  // from `address` on
    const char* bytes;                 // the "R" lines sent
    const char* value;
  };
  const Case cases[] = {
      {"one byte", 1, 256, {0x7F}, "R0100\r\r", "127"},
      {"two bytes", 2, 16, {0x12, 0x34}, "R0010\r\rR0011\r\r", "4660"},
      {"four bytes across the wrap", 4, 65534, {0x00, 0x01, 0x86, 0xA0},
       "RFFFE\r\rRFFFF\r\rR0000\r\rR0001\r\r", "100000"},
      {"four bytes all set read as signed", 4, 0x2000, {0xFF, 0xFF, 0xFF, 0xFF},
       "R2000\r\rR2001\r\rR2002\r\rR2003\r\r", "-1"},
      {"four bytes top bit set", 4, 0x10, {0x80, 0, 0, 0}, "R0010\r\rR0011\r\rR0012\r\rR0013\r\r",
       "-2147483648"},
      {"two bytes stay unsigned", 2, 0x10, {0xFF, 0xFF}, "R0010\r\rR0011\r\r", "65535"},
      {"one byte stays unsigned", 1, 0x10, {0xFF}, "R0010\r\r", "255"},
      {"three bytes", 3, 0x10, {0x80, 0x00, 0x01}, "R0010\r\rR0011\r\rR0012\r\r", "8388609"},
      {"address above 65535", 1, 65536 + 5, {0x2A}, "R0005\r\r", "42"},
      {"five bytes keep the last four", 5, 0x10, {0x01, 0x00, 0x00, 0x00, 0x2A},
       "R0010\r\rR0011\r\rR0012\r\rR0013\r\rR0014\r\r", "42"},
      {"no bytes", 0, 0x10, {}, "", "0"},
      {"negative count", -3, 0x10, {}, "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    for (std::size_t i = 0; i < c.memory.size(); ++i) {
      controller.memory[(c.address + i) & 0xFFFF] = c.memory[i];
    }
    EXPECT_EQ(c.value, monitor.readValue(c.byteCount, c.address));
    EXPECT_EQ(c.bytes, controller.device().sent);
    EXPECT_FALSE(monitor.lastReadUnreadable());
    EXPECT_EQ(c.value, readBackText(std::string(c.memory.begin(), c.memory.end())))
        << "the transfer check renders stored bytes as the read-back does";
  }
}

// A reply that is no byte value stands for nothing the memory holds: the byte is
// asked for again, with the same "R" line, until a reply is two hex digits.
TEST(MonitorReadRetryTest, AReplyThatIsNoValueIsReadAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> damagedReplies;  // the first replies to the byte's "R"
    bool lineError;                           // the first reply meets a line error
  };
  const Case cases[] = {
      {"first character bit-flipped", {"\xB5" "A"}, false},
      {"second character no hex digit", {"5G"}, false},
      {"first character no hex digit", {"G5"}, false},
      {"a blank for a digit", {" 5"}, false},
      {"a foreign byte before the reply", {"x5A"}, false},
      {"line error", {"5A"}, true},
      {"three damaged, the fourth good", {"\xB5" "A", "5\xC1", "??"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.memory[0x10] = 0x12;
    controller.memory[0x11] = 0x5A;
    for (std::size_t i = 0; i < c.damagedReplies.size(); ++i) {
      controller.readReplies[1 + i] = c.damagedReplies[i];
    }
    if (c.lineError) controller.lineErrorOnRead = {1};

    EXPECT_EQ("4698", monitor.readValue(2, 0x10));  // 12 5A
    EXPECT_FALSE(monitor.lastReadUnreadable());
    std::string expected = "R0010\r\r";
    for (std::size_t i = 0; i <= c.damagedReplies.size(); ++i) expected += "R0011\r\r";
    EXPECT_EQ(expected, controller.device().sent);
    EXPECT_EQ("18", monitor.readValue(1, 0x10)) << "the next read gets its own reply";
    EXPECT_EQ(0u, controller.device().bytesWaiting());
  }
}

// The rest of a damaged reply may come in a later transfer of the adapter, after the
// moment the byte would be asked for again at once, or even after the quiet wait.
// Taken as the start of the next reply, the leftover "4" and the "3" of the good
// reply would read as the value 43.
TEST(MonitorReadRetryTest, TheLateRestOfADamagedReplyIsNotTakenAsTheValue) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string damagedReply;
    bool lineError;  // on the first character
    FakeController::SplitReply split;
    std::size_t reads;  // "R" lines for the byte
  };
  const Case cases[] = {
      {"no value, its rest within the quiet time", "x34", false, {2, milliseconds(5)}, 2},
      {"a line error, its rest within the quiet time", "34", true, {1, milliseconds(5)}, 2},
      // The rest comes after the byte was asked for again, before its good reply.
      {"no value, its rest after the quiet time", "x34", false, {2, milliseconds(25)}, 3},
      {"a line error, its rest after the quiet time", "34", true, {1, milliseconds(25)}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.replyDelay = milliseconds(10);
    controller.memory[0x11] = 0x34;
    controller.memory[0x12] = 0x56;
    controller.readReplies[0] = c.damagedReply;
    if (c.lineError) controller.lineErrorOnRead = {0};
    controller.splitReadReplies[0] = c.split;

    EXPECT_EQ("52", monitor.readValue(1, 0x11));
    EXPECT_FALSE(monitor.lastReadUnreadable());
    EXPECT_EQ(std::vector<std::string>(c.reads, "R0011"), controller.commands);
    const std::vector<std::string>& notes = controller.device().notes;
    EXPECT_EQ(c.reads == 3 ? 1 : 0,
              std::count(notes.begin(), notes.end(),
                         "characters followed the reply of a byte read again: it is read once more"))
        << "the trace says why the byte was read once more";
    EXPECT_EQ("86", monitor.readValue(1, 0x12)) << "the next read gets its own reply";
    EXPECT_EQ(0u, controller.device().bytesWaiting());
  }
}

// A cell that stored 5A where 00 was loaded must not read as 00 because its reply
// came damaged: a byte that never answers readably marks the whole read.
TEST(MonitorReadRetryTest, AByteThatNeverGivesAReadableReplyMarksTheRead) {
  FakeControllerLine controller;
  MonitorCommands monitor(controller.link());
  controller.memory[0x11] = 0x5A;
  controller.memory[0x12] = 0x34;
  for (std::size_t i = 0; i <= MonitorCommands::kReadRetries; ++i) {
    controller.readReplies[1 + i] = "\xB5" "A";
  }
  EXPECT_EQ("52", monitor.readValue(3, 0x10));  // 00, none, 34: the unread byte adds 0
  EXPECT_TRUE(monitor.lastReadUnreadable());
  EXPECT_EQ("R0010\r\rR0011\r\rR0011\r\rR0011\r\rR0011\r\rR0012\r\r",
            controller.device().sent)
      << "one read and three more of the damaged byte, then the read goes on";
  EXPECT_EQ("52", monitor.readValue(1, 0x12));
  EXPECT_FALSE(monitor.lastReadUnreadable()) << "each read starts unmarked";
}

// A backup keeps what it reads as the controller's own, and an "R" reply has no check:
// a digit turned into another reads as a value. Each byte is taken only when two
// readings in a row agree, within the readings a byte has anyway.
TEST(MonitorConfirmedReadTest, AByteCountsOnlyWhenTwoReadingsInARowAgree) {
  using Reading = MonitorCommands::ByteReading;
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // the replies to the "R" lines of byte 0011, in order
    int readings;                      // the "R" lines of 0011 sent
    bool unreadable;
  };
  const Case cases[] = {
      {"two good readings", {"5A", "5A"}, 2, false},
      {"the first reading's digit damaged", {"5B", "5A", "5A"}, 3, false},
      {"the second reading's digit damaged", {"5A", "1A", "5A", "5A"}, 4, false},
      {"a reply that is no value between", {"5A", "5\xC1", "5A", "5A"}, 4, false},
      {"agreeing only in the last two", {"5B", "5A", "5C", "5A", "5A"}, 5, false},
      {"every other reading damaged", {"5B", "5A", "5B", "5A", "5B"}, 5, true},
      {"no two readings alike", {"5B", "5A", "5C", "5D", "5E"}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.memory[0x10] = 0x12;
    controller.memory[0x11] = 0x5A;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      controller.readReplies[2 + i] = c.replies[i];  // after the two readings of 0010
    }
    const std::string value = monitor.readValue(2, 0x10, Reading::kConfirmed);
    EXPECT_EQ(c.unreadable, monitor.lastReadUnreadable());
    if (!c.unreadable) {
      EXPECT_EQ("4698", value);  // 12 5A
    }
    std::string expected = "R0010\r\rR0010\r\r";
    for (int i = 0; i < c.readings; ++i) expected += "R0011\r\r";
    EXPECT_EQ(expected, controller.device().sent);
    EXPECT_EQ("18", monitor.readValue(1, 0x10)) << "a read once takes the first reply";
    EXPECT_EQ(0u, controller.device().bytesWaiting());
  }
}

TEST_F(MonitorCommandsTest, RepliesInEitherCaseAreValues) {
  controller_.readReplies[0] = "0a";
  controller_.readReplies[1] = "fF";
  EXPECT_EQ("2815", monitor_.readValue(2, 0));  // 0A FF
  EXPECT_FALSE(monitor_.lastReadUnreadable());
  EXPECT_EQ("R0000\r\rR0001\r\r", sent()) << "nothing is read again";
}

TEST_F(MonitorCommandsTest, LineErrorOnACommandReplyKeepsThePreviousReply) {
  controller_.commandReplies[0] = 'A';
  monitor_.writeByte(1, 1);
  controller_.device().injectLineError();
  monitor_.writeByte(2, 2);  // passed over: no failure reaches the caller
  EXPECT_EQ("A", monitor_.lastReply());
  EXPECT_EQ("E000101\rE000202\r", sent());
}

// A line error on one reply character: the rest of that reply, there already or still
// coming, is dropped once the line has gone quiet, so every later command is paired
// with its own reply. Left queued, it shifted every later reply by one command.
TEST(MonitorLineErrorTest, TheRestOfADamagedReplyIsDroppedBeforeTheNextCommand) {
  struct Case {
    const char* name;
    Clock::Duration characterTime;
  };
  const Case cases[] = {
      {"reply arrives at once", {}},
      {"reply paced at 9600 baud", std::chrono::microseconds(1042)},
      {"characters just closer than the quiet time", MonitorCommands::kQuietAfterLineError -
                                                          std::chrono::microseconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.replyCharacterTime = c.characterTime;
    controller.memory[0x10] = 0x12;
    controller.memory[0x11] = 0x34;
    controller.memory[0x12] = 0x56;
    controller.lineErrorOnRead = {1};
    controller.commandReplies = {{0, 'A'}, {1, 'B'}, {2, 'C'}};
    controller.lineErrorOnReply = {1};

    EXPECT_EQ("18", monitor.readValue(1, 0x10));
    EXPECT_EQ("52", monitor.readValue(1, 0x11)) << "read again once the line is quiet";
    EXPECT_EQ("86", monitor.readValue(1, 0x12));
    EXPECT_FALSE(monitor.lastReadUnreadable());

    monitor.writeByte(0x20, 1);
    EXPECT_EQ("A", monitor.lastReply());
    monitor.writeByte(0x21, 2);
    EXPECT_EQ("A", monitor.lastReply()) << "the damaged reply is not taken";
    monitor.writeByte(0x22, 3);
    EXPECT_EQ("C", monitor.lastReply()) << "the next command gets its own reply";
    EXPECT_EQ("86", monitor.readValue(1, 0x12));
    EXPECT_EQ(0u, controller.device().bytesWaiting());
  }
}

// Both characters of the reply garbled: the second error belongs to the dropped
// reply and must not strike the read after it.
TEST(MonitorLineErrorTest, AnErrorInTheDroppedRestGoesWithIt) {
  FakeControllerLine controller;
  MonitorCommands monitor(controller.link());
  const auto characterTime = std::chrono::microseconds(1042);
  controller.replyCharacterTime = characterTime;
  controller.memory[0x11] = 0x34;
  controller.memory[0x10] = 0x12;
  controller.lineErrorOnRead = {0};
  controller.device().injectLineError(characterTime);
  EXPECT_EQ("18", monitor.readValue(1, 0x10));
  EXPECT_EQ("52", monitor.readValue(1, 0x11));
  EXPECT_FALSE(monitor.lastReadUnreadable());
  EXPECT_EQ("R0010\r\rR0010\r\rR0011\r\r", controller.device().sent);
}

// The quiet wait is two character times after the last character, not a fixed pause:
// without a damaged reply nothing waits at all.
TEST(MonitorLineErrorTest, TheQuietWaitLastsTwoCharacterTimesAfterTheLastCharacter) {
  FakeControllerLine controller;
  MonitorCommands monitor(controller.link());
  const auto characterTime = std::chrono::microseconds(1042);
  controller.replyCharacterTime = characterTime;
  controller.lineErrorOnRead = {1};
  monitor.readValue(1, 0x10);
  EXPECT_EQ(Clock::Duration(characterTime), controller.clock().elapsed());

  const Clock::Duration before = controller.clock().elapsed();
  // The damaged reply, the quiet wait, the reply read again and the quiet after it that
  // shows it was no late rest of the damaged one.
  monitor.readValue(1, 0x11);
  EXPECT_EQ(Clock::Duration(2 * characterTime + 2 * MonitorCommands::kQuietAfterLineError),
            controller.clock().elapsed() - before);
  EXPECT_EQ(std::chrono::milliseconds(20), MonitorCommands::kQuietAfterLineError);
}

// A line that goes on talking after the line error is not a controller answering:
// the command ends with 25 once the bound has passed, whichever command it was.
TEST(MonitorLineErrorTest, ALineThatNeverGoesQuietEndsTheCommandWith25AtTheBound) {
  struct Case {
    const char* name;
    std::function<void(MonitorCommands&)> command;
  };
  const Case cases[] = {
      {"R", [](MonitorCommands& monitor) { monitor.readValue(1, 0x10); }},
      {"E", [](MonitorCommands& monitor) { monitor.writeByte(0x10, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerLine controller;
    MonitorCommands monitor(controller.link());
    controller.answering = false;
    // A character every millisecond for half a second, the first one garbled.
    controller.device().injectLineError();
    for (int i = 0; i < 500; ++i) controller.device().arrive("7", std::chrono::milliseconds(i));

    EXPECT_EQ(25, errorNumberOf([&] { c.command(monitor); }));
    EXPECT_GT(controller.clock().elapsed(),
              MonitorCommands::kQuietBound - MonitorCommands::kQuietAfterLineError);
    EXPECT_LE(controller.clock().elapsed(), MonitorCommands::kQuietBound);
  }
}

TEST_F(MonitorCommandsTest, SilentControllerEndsEachCommandWithError24) {
  controller_.answering = false;
  auto errorOf = [](auto command) {
    try {
      command();
    } catch (const OperationError& error) {
      return error.number();
    }
    return 0;
  };
  EXPECT_EQ(24, errorOf([&] { monitor_.writeByte(0, 0); }));
  EXPECT_EQ(24, errorOf([&] { monitor_.sendStructureCheck("1A2F"); }));
  EXPECT_EQ(24, errorOf([&] { monitor_.readValue(1, 0); }));
  EXPECT_EQ("", monitor_.lastReply());
  EXPECT_EQ(3 * ControllerLink::kReplyCharBound, controller_.clock().elapsed())
      << "each command waits its reply bound, no more";
}

TEST_F(MonitorCommandsTest, OverflowIsNotPassedOver) {
  controller_.device().injectOverflow();
  try {
    monitor_.writeByte(0, 0);
    FAIL() << "an overflow of the receive queue must reach the error screen";
  } catch (const OperationError& error) {
    EXPECT_EQ(69, error.number());
  }
}

}  // namespace
}  // namespace k731
