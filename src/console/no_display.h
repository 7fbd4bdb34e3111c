#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"
#include "platform/program_end.h"

namespace k731 {

/// No display at all, for screens that nobody can see (an identification run with no
/// terminal, whose standard output is for its line alone): whatever is shown is
/// dropped, and no key ever comes.
class NoDisplay : public Terminal {
 public:
  void show(std::string_view) override {}
  /// Throws ProgramEnd{1}, as an ended keyboard input does: nobody is there to answer.
  bool waitForInput(std::optional<Clock::TimePoint>) override {
    throw ProgramEnd{exit_status::kKeyboardEnded};
  }
  std::string readInput() override { return {}; }
  std::size_t keyBytesWaiting() const override { return 0; }
  int rows() const override { return 0; }
  int columns() const override { return 0; }
};

}  // namespace k731
