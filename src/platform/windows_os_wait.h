#pragma once
// The waits of the Windows build and the ends of a run from outside: the console's
// Ctrl-C, Ctrl-Break, the closing of its window and the end of the session.

#include <windows.h>

#include <optional>
#include <span>

#include "platform/clock.h"

namespace k731 {

/// The exit status of a run ended by a console control event, the one that the
/// matching POSIX signal gives: Ctrl-C 130 (SIGINT), Ctrl-Break 131 (SIGQUIT), the
/// console window closed 129 (SIGHUP, the terminal gone), logoff or shutdown 143
/// (SIGTERM). Nullopt for an event that is not an end.
std::optional<int> endStatusOfControlEvent(DWORD controlEvent);

/// Installs the console's control handler. From then on a control event ends the run
/// at the program's next wait (or check) with ProgramEnd{endStatusOfControlEvent};
/// the handler itself touches nothing, so the run closes the port and gives the
/// console back on its own way out. For a closed window or the session's end the
/// system ends the process once the handler returns, so the handler holds it off
/// (up to kEndGraceMs) while the run ends.
void installConsoleControlHandler();

/// How long a closed window or the session's end waits for the run to end.
inline constexpr DWORD kEndGraceMs = 4000;

/// Asks for the end of the run with `exitStatus`, as the control handler does; the
/// first request counts. For the handler and for tests.
void requestEnd(int exitStatus);
/// Forgets a request, for tests only: a real run ends with its first one.
void withdrawEndRequestForTest();

/// Blocks until one of `handles` is signalled or `deadline` (steady clock) passes; no
/// deadline waits without limit. Returns the index of a signalled handle, or nullopt
/// at the deadline. Throws ProgramEnd when an end of the run was asked for, before or
/// during the wait.
std::optional<std::size_t> waitForHandles(std::span<const HANDLE> handles,
                                          std::optional<Clock::TimePoint> deadline);

/// Throws ProgramEnd when an end of the run was asked for; for loops that do not wait.
void checkEndRequest();

/// The time until `deadline` in whole milliseconds, rounded up so a wait never ends
/// before it, and 0 once it has passed: the unit of Windows' timeouts.
DWORD millisecondsUntil(Clock::TimePoint deadline);
/// The same counted from `now`.
DWORD millisecondsUntil(Clock::TimePoint deadline, Clock::TimePoint now);

}  // namespace k731
