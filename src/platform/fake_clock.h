#pragma once

#include "platform/clock.h"

namespace k731 {

/// A clock for tests: time moves only when something sleeps or a test advances it.
class FakeClock : public Clock {
 public:
  TimePoint now() override { return now_; }
  void sleepUntil(TimePoint deadline) override {
    if (deadline > now_) now_ = deadline;
  }
  void advance(Duration by) { now_ += by; }
  /// Time since the clock was made, for assertions.
  Duration elapsed() const { return now_ - TimePoint{}; }

 private:
  TimePoint now_{};
};

}  // namespace k731
