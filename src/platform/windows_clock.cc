#include "platform/clock.h"

#include "platform/windows_os_wait.h"

namespace k731 {

// Windows' steady_clock is the performance counter: steady and far finer than 0.1 s.
Clock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleepUntil(TimePoint deadline) {
  while (now() < deadline) waitForHandles({}, deadline);
}

}  // namespace k731
