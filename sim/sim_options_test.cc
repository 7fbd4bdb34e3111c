#include "sim_options.h"

#include <gtest/gtest.h>

namespace k731sim {
namespace {

TEST(SimCommandLine, DefaultsMakeAHealthyPacedController) {
  const SimCommandLine parsed = parseSimCommandLine({});
  ASSERT_EQ(SimCommandLine::Action::kRun, parsed.action);
  const SimOptions& o = parsed.options;
  EXPECT_EQ("518244 ", o.listingCode);
  EXPECT_EQ("SN01234567", o.serial);
  EXPECT_EQ("1A2F", o.crc);
  EXPECT_EQ("100", o.vref);
  EXPECT_EQ("120", o.ve);
  EXPECT_EQ(10u, o.modification.size());
  EXPECT_TRUE(o.pacing);
  EXPECT_FALSE(o.exitOnClose);
  EXPECT_FALSE(o.silent);
  EXPECT_EQ(1, o.answerFromAttempt);
  EXPECT_EQ(0, o.escOnWrite);
  EXPECT_EQ(-1, o.monitorSilenceAfter);
  EXPECT_EQ(-1, o.hangupAfter);
  EXPECT_TRUE(o.stuck.empty());
  EXPECT_EQ(0, o.memoryFill);
}

TEST(SimCommandLine, ReadsEveryOption) {
  const SimCommandLine parsed = parseSimCommandLine({"--listing-code",
                                                     "2207K4B",
                                                     "--serial=AB\\x80\\x00CDEFGH",
                                                     "--crc",
                                                     "ffff",
                                                     "--vref",
                                                     "095",
                                                     "--ve",
                                                     " 90",
                                                     "--modification",
                                                     "M\\\\1",
                                                     "--link",
                                                     "/tmp/port",
                                                     "--log=/tmp/log",
                                                     "--no-pacing",
                                                     "--exit-on-close",
                                                     "--silent",
                                                     "--answer-from-attempt",
                                                     "2",
                                                     "--esc-on-write",
                                                     "5",
                                                     "--stuck",
                                                     "1000",
                                                     "--stuck=10fF=a5",
                                                     "--monitor-silence-after",
                                                     "0",
                                                     "--hangup-after",
                                                     "7",
                                                     "--lowercase-hex",
                                                     "--garbage-before-reply",
                                                     "--nul-before-etx",
                                                     "--endless-reply",
                                                     "--late-replies",
                                                     "--damage-reply",
                                                     "311",
                                                     "--damage-reply=8=2",
                                                     "--other-reply-check",
                                                     "--memory-fill",
                                                     "FF"});
  ASSERT_EQ(SimCommandLine::Action::kRun, parsed.action) << parsed.problem;
  const SimOptions& o = parsed.options;
  EXPECT_EQ("2207K4B", o.listingCode);
  EXPECT_EQ(std::string("AB\x80\x00"
                        "CDEFGH",
                        10),
            o.serial);
  EXPECT_EQ("ffff", o.crc);
  EXPECT_EQ("095", o.vref);
  EXPECT_EQ(" 90", o.ve);
  EXPECT_EQ("M\\1", o.modification);
  EXPECT_EQ("/tmp/port", o.linkPath);
  EXPECT_EQ("/tmp/log", o.logPath);
  EXPECT_FALSE(o.pacing);
  EXPECT_TRUE(o.exitOnClose);
  EXPECT_TRUE(o.silent);
  EXPECT_EQ(2, o.answerFromAttempt);
  EXPECT_EQ(5, o.escOnWrite);
  EXPECT_EQ((std::map<std::uint16_t, std::uint8_t>{{0x1000, 0x00}, {0x10FF, 0xA5}}), o.stuck);
  EXPECT_EQ(0, o.monitorSilenceAfter);
  EXPECT_EQ(7, o.hangupAfter);
  EXPECT_TRUE(o.lowercaseHex);
  EXPECT_TRUE(o.garbageBeforeReply);
  EXPECT_TRUE(o.nulBeforeEtx);
  EXPECT_TRUE(o.endlessReply);
  EXPECT_TRUE(o.lateReplies);
  EXPECT_EQ((std::map<std::string, long>{{"311", -1}, {"008", 2}}), o.damagedReplies);
  EXPECT_TRUE(o.otherReplyCheck);
  EXPECT_EQ(0xFF, o.memoryFill);
}

TEST(SimCommandLine, RefusesWhatItCannotRead) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--crc"},                       // value missing
      {"--answer-from-attempt", "0"},  // at least 1
      {"--esc-on-write", "x"},
      {"--hangup-after", "-1"},
      {"--stuck", "10000"},  // beyond 16 bits
      {"--stuck", "1000=100"},
      {"--stuck", "=5"},
      {"--memory-fill", "G"},
      {"--serial", "bad\\q"},
      {"--serial", "short\\x4"},
      {"--no-pacing=yes"},
      {"--damage-reply", "1000"},  // no such register field
      {"--damage-reply", "311=0"},  // at least one reply
      {"--damage-reply", "VR"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
    const SimCommandLine parsed = parseSimCommandLine(arguments);
    EXPECT_EQ(SimCommandLine::Action::kUsageError, parsed.action);
    EXPECT_FALSE(parsed.problem.empty());
  }
}

TEST(SimCommandLine, HelpWinsAndNamesEveryOption) {
  EXPECT_EQ(SimCommandLine::Action::kHelp, parseSimCommandLine({"--silent", "--help"}).action);
  const std::string usage = simUsageText();
  for (const char* option : {"--link",
                             "--log",
                             "--no-pacing",
                             "--exit-on-close",
                             "--listing-code",
                             "--serial",
                             "--crc",
                             "--vref",
                             "--ve",
                             "--modification",
                             "--memory-fill",
                             "--stuck",
                             "--silent",
                             "--answer-from-attempt",
                             "--esc-on-write",
                             "--monitor-silence-after",
                             "--hangup-after",
                             "--lowercase-hex",
                             "--garbage-before-reply",
                             "--nul-before-etx",
                             "--endless-reply",
                             "--late-replies",
                             "--damage-reply",
                             "--other-reply-check"}) {
    EXPECT_NE(std::string::npos, usage.find(option)) << option;
  }
}

}  // namespace
}  // namespace k731sim
