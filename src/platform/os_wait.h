#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <span>

#include "platform/clock.h"

namespace k731 {

/// Installs the handlers of the signals that end the run (SIGINT, SIGQUIT, SIGTERM,
/// SIGHUP) and of the job-control signals (SIGTSTP, SIGCONT). From then on all six are
/// blocked everywhere except inside waitForEvents and checkTerminationSignal, so a
/// signal is never lost between a check and a wait. An ending signal ends the wait
/// with ProgramEnd{128 + signal}; a stop is handled as JobControlHooks says.
void installTerminationSignals();

/// Blocks in ppoll until one of `fds` is ready or `deadline` (steady clock) passes;
/// no deadline waits without limit. Retries after EINTR with the remaining time, so a
/// stop and continue in between does not end the wait.
/// Returns the number of ready descriptors (0 at the deadline).
/// Throws ProgramEnd when an ending signal arrived; lets through what the
/// afterContinue hook throws.
int waitForEvents(std::span<pollfd> fds, std::optional<Clock::TimePoint> deadline);

/// Acts on the signals that have arrived, for loops that do not wait: throws
/// ProgramEnd for an ending signal, and carries out a stop that was asked for.
void checkTerminationSignal();

/// While it lives, a stop of the program (SIGTSTP, Ctrl+Z on the terminal) gives the
/// terminal back first and takes it again once the program is continued. The stop is
/// carried out at the next wait or check: `beforeStop`, then the stop itself (by
/// SIGTSTP's own action, which the system skips in a process group nobody could
/// continue), then `afterContinue`. A SIGCONT alone, after a stop from elsewhere,
/// calls `afterContinue` only. Without hooks, a stop just stops the program.
/// One at a time; the hooks run on the program's own thread, never in a handler.
class JobControlHooks {
 public:
  JobControlHooks(std::function<void()> beforeStop, std::function<void()> afterContinue);
  ~JobControlHooks();
  JobControlHooks(const JobControlHooks&) = delete;
  JobControlHooks& operator=(const JobControlHooks&) = delete;

  void beforeStop() const { beforeStop_(); }
  void afterContinue() const { afterContinue_(); }

 private:
  std::function<void()> beforeStop_;
  std::function<void()> afterContinue_;
};

}  // namespace k731
