#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"
#include "platform/clock.h"

namespace k731 {

/// The operator's display without its keyboard, for a run that takes no keys (a test
/// bench, --once): whatever stands at the input, a closed one, a pipe or keys typed
/// at the terminal, plays no part in the run. A wait with a deadline lasts until the
/// deadline, so a pause that a key would cut short runs its whole length.
class KeylessTerminal : public Terminal {
 public:
  KeylessTerminal(Terminal& display, Clock& clock) : display_(display), clock_(clock) {}

  void show(std::string_view bytes) override { display_.show(bytes); }
  /// Sleeps until the deadline and returns false. Without a deadline no key can ever
  /// come: throws ProgramEnd{1}, as an ended keyboard input does.
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override { return {}; }
  std::size_t keyBytesWaiting() const override { return 0; }
  int rows() const override { return display_.rows(); }
  int columns() const override { return display_.columns(); }

 private:
  Terminal& display_;
  Clock& clock_;
};

}  // namespace k731
