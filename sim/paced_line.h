#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace k731sim {

using SteadyClock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using TimePoint = SteadyClock::time_point;

/// One character at 9600 baud 8N1: start bit, 8 data bits, stop bit = 10/9600 s.
inline constexpr std::chrono::nanoseconds kWireCharTime{1041667};

/// The timing of the serial wire between loader and controller. The pty hands over
/// bytes at once; this class holds each one back until it would have finished
/// arriving (received) or finished leaving (sent) on a real 9600 baud line, one
/// character time after the one before it. Pure arithmetic on given time points.
class PacedLine {
 public:
  /// `charTime` zero: no pacing, every byte is due when it is queued.
  explicit PacedLine(std::chrono::nanoseconds charTime) : charTime_(charTime) {}

  /// Bytes the loader wrote, read from the pty at `readAt`.
  void arrived(std::string_view bytes, TimePoint readAt);
  /// The next received byte if it has fully arrived by `now`.
  std::optional<char> takeArrived(TimePoint now);
  /// When the next received byte will have fully arrived; nothing when none waits.
  std::optional<TimePoint> nextArrival() const;

  /// Queues bytes to send at `now`, each leaving `spacing` after the one before it
  /// (the line's own character time unless given).
  void send(std::string_view bytes, TimePoint now);
  void send(std::string_view bytes, TimePoint now, std::chrono::nanoseconds spacing);
  /// The leading queued bytes whose time to leave has come by `now`.
  std::string dueToSend(TimePoint now) const;
  /// Drops the first `count` queued bytes after they were written.
  void sent(std::size_t count);
  /// When the next queued byte is due to leave; nothing when none is queued.
  std::optional<TimePoint> nextDeparture() const;
  bool nothingToSend() const { return outgoing_.empty(); }

 private:
  struct TimedByte {
    char byte;
    TimePoint due;
  };

  std::chrono::nanoseconds charTime_;
  std::deque<TimedByte> incoming_;
  std::deque<TimedByte> outgoing_;
  TimePoint lastArrival_{};
  TimePoint lastDeparture_{};
};

}  // namespace k731sim
