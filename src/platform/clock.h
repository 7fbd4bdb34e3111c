#pragma once

#include <chrono>

namespace k731 {

/// The steady clock every deadline is measured on; abstract so tests run a
/// one-second window without waiting a second.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  /// Blocks until `deadline` (in poll, never spinning). A terminating signal ends the program.
  virtual void sleepUntil(TimePoint deadline) = 0;
};

/// The real steady clock.
class SteadyClock : public Clock {
 public:
  TimePoint now() override;
  void sleepUntil(TimePoint deadline) override;
};

}  // namespace k731
