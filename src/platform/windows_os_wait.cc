#include "platform/windows_os_wait.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/program_end.h"

namespace k731 {

namespace {

std::atomic<int> requestedEnd{0};  // the exit status asked for; 0 while none

// Set while an end is asked for, so a wait sees it at once. Made on first use, from
// whichever thread comes first, hence the function-local static.
HANDLE endEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onControlEvent(DWORD controlEvent) {
  const std::optional<int> status = endStatusOfControlEvent(controlEvent);
  if (!status) return FALSE;
  requestEnd(*status);
  if (controlEvent != CTRL_C_EVENT && controlEvent != CTRL_BREAK_EVENT) {
    // The process ends when this returns: give the run the time to close the port and
    // give the console back. It ends the process itself, sooner, by returning from main.
    Sleep(kEndGraceMs);
  }
  return TRUE;
}

void throwIfEndRequested() {
  const int status = requestedEnd.load();
  if (status != 0) throw ProgramEnd{status};
}

}  // namespace

std::optional<int> endStatusOfControlEvent(DWORD controlEvent) {
  switch (controlEvent) {
    case CTRL_C_EVENT: return 128 + 2;
    case CTRL_BREAK_EVENT: return 128 + 3;
    case CTRL_CLOSE_EVENT: return 128 + 1;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return 128 + 15;
    default: return std::nullopt;
  }
}

void installConsoleControlHandler() {
  endEvent();
  if (!SetConsoleCtrlHandler(onControlEvent, TRUE)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "SetConsoleCtrlHandler");
  }
}

void requestEnd(int exitStatus) {
  int none = 0;
  requestedEnd.compare_exchange_strong(none, exitStatus);
  SetEvent(endEvent());
}

void withdrawEndRequestForTest() {
  requestedEnd.store(0);
  ResetEvent(endEvent());
}

void checkEndRequest() { throwIfEndRequested(); }

DWORD millisecondsUntil(Clock::TimePoint deadline) {
  return millisecondsUntil(deadline, std::chrono::steady_clock::now());
}

DWORD millisecondsUntil(Clock::TimePoint deadline, Clock::TimePoint now) {
  const auto left = deadline - now;
  if (left <= Clock::Duration::zero()) return 0;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE (all bits set) would wait for good.
  constexpr long long kLongest = INFINITE - 1;
  return static_cast<DWORD>(milliseconds < kLongest ? milliseconds : kLongest);
}

std::optional<std::size_t> waitForHandles(std::span<const HANDLE> handles,
                                          std::optional<Clock::TimePoint> deadline) {
  std::vector<HANDLE> watched(handles.begin(), handles.end());
  watched.push_back(endEvent());
  for (;;) {
    throwIfEndRequested();
    const DWORD timeout = deadline ? millisecondsUntil(*deadline) : INFINITE;
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(watched.size()), watched.data(),
                                                FALSE, timeout);
    if (result == WAIT_TIMEOUT) {
      // Windows counts in timer ticks and may wake a little early: the deadline decides.
      if (std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
      continue;
    }
    if (result == WAIT_FAILED) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "WaitForMultipleObjects");
    }
    const std::size_t index = result - WAIT_OBJECT_0;
    throwIfEndRequested();
    if (index < handles.size()) return index;
  }
}

}  // namespace k731
