#include "sim_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace k731sim {
namespace {

TEST(FormatSummary, GivesCountsWireTimeRequestsAndWrittenMemory) {
  ControllerCounters counters;
  counters.frames = 8;
  counters.commands = 5;
  counters.structureChecks = 1;
  counters.writes = 2;
  counters.reads = 2;
  counters.requests = {{"407 0", 2}, {"500 1", 1}};
  ControllerMemory memory(0x00, {{0x1001, 0x00}});
  memory.write(0x1000, 0xAB);
  memory.write(0x1001, 0x01);  // stuck: a difference
  LineCounts line{60, 36, 0.25, "signal"};
  EXPECT_EQ(
      "summary frames=8 damaged_frames=0 ignored_copies=0 commands=5 c=1 e=2 r=2 malformed=0 "
      "unanswered=0 crc_mismatches=0 bytes_written=2 memory_differences=1 bytes_in=60 "
      "bytes_out=36 wire_seconds=0.100000 elapsed_seconds=0.250000 end=signal\n"
      "request 407 read=2\n"
      "request 500 write=1\n"
      "memory 1000=AB\n"
      "memory 1001=00\n"
      "end of summary\n",
      formatSummary(counters, memory, line));
}

TEST(SimLog, WritesOneLinePerByteWithSecondsSinceTheStart) {
  char path[] = "/tmp/k731_sim_log_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const TimePoint start = SteadyClock::now();
  {
    SimLog log(path, start);
    log.received('\x02', start + std::chrono::microseconds(12345));
    log.sent('A', start + std::chrono::milliseconds(13));
    log.note("request 407 read", start + std::chrono::seconds(2));
    log.summary("summary x\n");
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  ::unlink(path);
  EXPECT_EQ(
      "0.012345 < 02\n"
      "0.013000 > 41\n"
      "2.000000 # request 407 read\n"
      "summary x\n",
      text.str());
}

TEST(SimLog, RefusesAFileItCannotCreate) {
  EXPECT_THROW(SimLog("/nonexistent-dir/log", SteadyClock::now()), std::system_error);
}

}  // namespace
}  // namespace k731sim
