#include "platform/clock.h"

#include "platform/os_wait.h"

namespace k731 {

Clock::TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleepUntil(TimePoint deadline) {
  while (now() < deadline) waitForEvents({}, deadline);
}

}  // namespace k731
