#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "controller.h"
#include "paced_line.h"

namespace k731sim {

/// What the line itself counted, for the summary.
struct LineCounts {
  long bytesIn = 0;   ///< bytes taken from the line (each logged with "<")
  long bytesOut = 0;  ///< bytes written to the line (each logged with ">")
  double elapsedSeconds = 0;
  std::string endReason;  ///< "signal", "closed" or "hangup"
};

/// The summary block of the log, every line ending with LF:
///   summary frames=.. damaged_frames=.. ignored_copies=.. commands=.. c=.. e=.. r=..
///     malformed=.. unanswered=.. crc_mismatches=.. bytes_written=.. memory_differences=..
///     bytes_in=.. bytes_out=.. wire_seconds=.. elapsed_seconds=.. end=..   (one line)
///   request 407 read=1          one per register and command received
///   memory 1000=2A              one per address written by "E", its content at the end
///   end of summary
///   ... `extraLines` (the fault mode's lines), then
///   end of summary
std::string formatSummary(const ControllerCounters& counters, const ControllerMemory& memory,
                          const LineCounts& line, std::string_view extraLines = {});

/// The byte log: "0.012345 < 02" for a received byte (at the time it fully arrived),
/// "0.013000 > 41" for a sent byte (when it was written), "0.013000 # text" for what
/// the controller made of it; seconds since the simulator started.
class SimLog {
 public:
  /// Creates (replaces) the file; throws std::system_error when it cannot.
  SimLog(const std::string& path, TimePoint start);
  ~SimLog();
  SimLog(const SimLog&) = delete;
  SimLog& operator=(const SimLog&) = delete;

  void received(char byte, TimePoint at) { entry(at, '<', byte); }
  void sent(char byte, TimePoint at) { entry(at, '>', byte); }
  void note(std::string_view text, TimePoint at);
  void summary(std::string_view block);
  void flush();

 private:
  void entry(TimePoint at, char direction, char byte);
  double seconds(TimePoint at) const;

  std::FILE* file_ = nullptr;
  TimePoint start_;
};

}  // namespace k731sim
