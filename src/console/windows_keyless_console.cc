#include "console/windows_keyless_console.h"

#include "platform/program_end.h"

namespace k731 {

bool WindowsKeylessConsole::waitForInput(std::optional<Clock::TimePoint> deadline) {
  if (!deadline) throw ProgramEnd{exit_status::kKeyboardEnded};
  console_.passTimeWithoutKeys(*deadline);
  return false;
}

std::size_t WindowsKeylessConsole::keyBytesWaiting() const {
  console_.dropWaitingKeys();
  return 0;
}

}  // namespace k731
