#pragma once

#include <poll.h>

#include <optional>
#include <span>

#include "platform/clock.h"

namespace k731 {

/// Installs the handlers of SIGINT, SIGQUIT, SIGTERM and SIGHUP. From then on the four
/// signals are blocked everywhere except inside waitForEvents, so a signal is never
/// lost between a check and a wait; it ends the wait with ProgramEnd{128 + signal}.
void installTerminationSignals();

/// Blocks in ppoll until one of `fds` is ready or `deadline` (steady clock) passes;
/// no deadline waits without limit. Retries after EINTR with the remaining time.
/// Returns the number of ready descriptors (0 at the deadline).
/// Throws ProgramEnd when a terminating signal arrived.
int waitForEvents(std::span<pollfd> fds, std::optional<Clock::TimePoint> deadline);

/// Throws ProgramEnd when a terminating signal is pending; for loops that do not wait.
void checkTerminationSignal();

}  // namespace k731
