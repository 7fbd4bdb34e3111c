#pragma once

#include <poll.h>

#include <functional>
#include <optional>
#include <span>

#include "platform/clock.h"

namespace k731 {

/// Installs the handlers of the signals that end the run (SIGINT, SIGQUIT, SIGTERM,
/// SIGHUP), of the job-control signals (SIGTSTP, SIGCONT) and of the terminal's change
/// of size (SIGWINCH). From then on all seven are blocked everywhere except inside
/// waitForEvents and checkTerminationSignal, so a signal is never lost between a check
/// and a wait. An ending signal ends the wait with ProgramEnd{128 + signal}; a stop is
/// handled as JobControlHooks says, a change of size as ResizeHook says.
void installTerminationSignals();

/// Blocks in ppoll until one of `fds` is ready or `deadline` (steady clock) passes;
/// no deadline waits without limit. Retries after EINTR with the remaining time, so a
/// stop and continue in between does not end the wait.
/// Returns the number of ready descriptors (0 at the deadline).
/// Throws ProgramEnd when an ending signal arrived; lets through what the
/// afterContinue hook throws.
int waitForEvents(std::span<pollfd> fds, std::optional<Clock::TimePoint> deadline);

/// Acts on the signals that have arrived, for loops that do not wait: throws
/// ProgramEnd for an ending signal, carries out a stop that was asked for, and calls
/// the ResizeHook after a change of size.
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

/// While it lives, a change of the terminal's size (SIGWINCH) calls `afterResize` at the
/// next wait or check, once for any number of changes that came meanwhile. The wait
/// itself goes on as before: a wait for a reply keeps its deadline, a key wait its key.
/// One at a time; the hook runs on the program's own thread, never in a handler.
class ResizeHook {
 public:
  explicit ResizeHook(std::function<void()> afterResize);
  ~ResizeHook();
  ResizeHook(const ResizeHook&) = delete;
  ResizeHook& operator=(const ResizeHook&) = delete;

  void afterResize() const { afterResize_(); }

 private:
  std::function<void()> afterResize_;
};

}  // namespace k731
