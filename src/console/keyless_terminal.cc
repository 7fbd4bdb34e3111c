#include "console/keyless_terminal.h"

#include "platform/program_end.h"

namespace k731 {

bool KeylessTerminal::waitForInput(std::optional<Clock::TimePoint> deadline) {
  if (!deadline) throw ProgramEnd{exit_status::kKeyboardEnded};
  clock_.sleepUntil(*deadline);
  return false;
}

}  // namespace k731
