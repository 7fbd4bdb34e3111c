#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace k731 {

/// The operator's terminal as the console sees it: bytes out to the display, raw key
/// bytes in. The console owns the screen model and the key decoding; this is only the OS.
class Terminal {
 public:
  virtual ~Terminal() = default;
  /// Writes already rendered bytes (escape sequences and UTF-8) to the display.
  virtual void show(std::string_view bytes) = 0;
  /// Blocks until key bytes wait or `deadline` passes; no deadline waits without limit.
  /// True when key bytes wait. Throws ProgramEnd{1} when the keyboard input has ended.
  virtual bool waitForInput(std::optional<Clock::TimePoint> deadline) = 0;
  /// The key bytes waiting now, without blocking (empty when none).
  /// Throws ProgramEnd{1} when the keyboard input has ended.
  virtual std::string readInput() = 0;
  /// How many key bytes wait unread now, counted without taking them; 0 when none wait
  /// or it cannot tell. The console asks it just before every show: the keys in these
  /// bytes were typed before that screen, and a key wait passes over them.
  virtual std::size_t keyBytesWaiting() const = 0;
  /// The rows the display has now; 0 when it cannot tell (the output is no terminal,
  /// or the terminal was never given a size).
  virtual int rows() const = 0;
  /// The columns the display has now; 0 when it cannot tell, as for rows().
  virtual int columns() const = 0;
};

}  // namespace k731
