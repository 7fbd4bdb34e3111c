#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"
#include "console/windows_terminal.h"

namespace k731 {

/// The Windows console without its keyboard, for a run that takes no keys (--once): the
/// keys typed play no part, as with KeylessTerminal. Unlike KeylessTerminal's plain
/// sleep, every pause and every screen shown takes the console's waiting events, their
/// keys dropped, because on Windows a change of the window's size comes only as such an
/// event: the screens follow a resize as in a run that reads keys.
class WindowsKeylessConsole : public Terminal {
 public:
  explicit WindowsKeylessConsole(WindowsTerminal& console) : console_(console) {}

  void show(std::string_view bytes) override { console_.show(bytes); }
  /// Lets the time pass until the deadline and returns false. Without a deadline no key
  /// can ever come: throws ProgramEnd{1}, as an ended keyboard input does.
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override { return {}; }
  /// Always 0; the events waiting are taken (a resize followed, the keys dropped).
  std::size_t keyBytesWaiting() const override;
  int rows() const override { return console_.rows(); }
  int columns() const override { return console_.columns(); }

 private:
  WindowsTerminal& console_;
};

}  // namespace k731
