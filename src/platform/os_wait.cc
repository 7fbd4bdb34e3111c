#include "platform/os_wait.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <system_error>

#include "platform/program_end.h"

namespace k731 {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile sig_atomic_t pendingSignal = 0;
bool signalsInstalled = false;
sigset_t maskDuringWaits;  // the mask with the four signals open

extern "C" void noteSignal(int signalNumber) { pendingSignal = signalNumber; }

timespec remainingUntil(Clock::TimePoint deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left < Clock::Duration::zero()) left = Clock::Duration::zero();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

}  // namespace

void installTerminationSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signalNumber : kTerminationSignals) sigaddset(&blocked, signalNumber);
  sigprocmask(SIG_BLOCK, &blocked, &maskDuringWaits);
  for (int signalNumber : kTerminationSignals) sigdelset(&maskDuringWaits, signalNumber);

  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kTerminationSignals) sigaction(signalNumber, &action, nullptr);
  signalsInstalled = true;
}

void checkTerminationSignal() {
  if (!signalsInstalled) return;
  sigset_t waiting;
  sigpending(&waiting);
  for (int signalNumber : kTerminationSignals) {
    if (sigismember(&waiting, signalNumber)) {
      // Let it be delivered now, inside a short open window, so the handler records it.
      timespec zero{0, 0};
      ppoll(nullptr, 0, &zero, &maskDuringWaits);
    }
  }
  if (pendingSignal != 0) throw ProgramEnd{128 + pendingSignal};
}

int waitForEvents(std::span<pollfd> fds, std::optional<Clock::TimePoint> deadline) {
  for (;;) {
    // A signal already pending is delivered by ppoll itself, which then fails with
    // EINTR; only one that ppoll returned past (descriptors ready) is looked for after.
    if (pendingSignal != 0) throw ProgramEnd{128 + pendingSignal};
    timespec timeout{};
    if (deadline) timeout = remainingUntil(*deadline);
    int ready = ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr,
                      signalsInstalled ? &maskDuringWaits : nullptr);
    if (ready >= 0) {
      checkTerminationSignal();
      return ready;
    }
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "ppoll");
  }
}

}  // namespace k731
