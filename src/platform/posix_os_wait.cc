#include "platform/os_wait.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/posix_io.h"
#include "platform/program_end.h"

namespace k731 {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};

volatile sig_atomic_t pendingSignal = 0;  // the ending signal that arrived
volatile sig_atomic_t stopAsked = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
bool signalsInstalled = false;
sigset_t maskDuringWaits;  // the mask with the handled signals open
const JobControlHooks* activeHooks = nullptr;
const ResizeHook* activeResizeHook = nullptr;

extern "C" void noteEndingSignal(int signalNumber) { pendingSignal = signalNumber; }
extern "C" void noteStop(int) { stopAsked = 1; }
extern "C" void noteContinue(int) { continued = 1; }
extern "C" void noteResize(int) { resized = 1; }

void handle(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

timespec remainingUntil(Clock::TimePoint deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left < Clock::Duration::zero()) left = Clock::Duration::zero();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

// Lets the handled signals that wait blocked be delivered now, inside a short open
// window, so their handlers record them.
void takePendingSignals() {
  sigset_t waiting;
  sigpending(&waiting);
  for (int signalNumber : kHandledSignals) {
    if (sigismember(&waiting, signalNumber)) {
      timespec zero{0, 0};
      ppoll(nullptr, 0, &zero, &maskDuringWaits);
      return;
    }
  }
}

void throwIfEnding() {
  if (pendingSignal != 0) throw ProgramEnd{128 + pendingSignal};
}

// Stops the program by SIGTSTP's own action, as if the handler had never been there;
// returns once it is continued (at once when the system skips the stop).
void stopByDefaultAction() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &byDefault, &ours);
  raise(SIGTSTP);  // blocked here, so it waits for the mask below
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, &maskDuringWaits, &blocked);  // stopped in here until SIGCONT
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

// The terminal is given back before the stop and taken again after it, whether the
// stop happened or the system skipped it; the SIGCONT of this stop needs nothing more.
void carryOutStop() {
  stopAsked = 0;
  if (activeHooks) activeHooks->beforeStop();
  stopByDefaultAction();
  continued = 0;
  if (activeHooks) activeHooks->afterContinue();
}

void actOnSignals() {
  throwIfEnding();
  if (stopAsked != 0) {
    carryOutStop();
  } else if (continued != 0) {
    continued = 0;
    if (activeHooks) activeHooks->afterContinue();
  }
  throwIfEnding();  // one that came while the program was stopped
  if (resized != 0) {
    resized = 0;
    if (activeResizeHook) activeResizeHook->afterResize();
  }
}

}  // namespace

void installTerminationSignals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signalNumber : kHandledSignals) sigaddset(&blocked, signalNumber);
  sigprocmask(SIG_BLOCK, &blocked, &maskDuringWaits);
  for (int signalNumber : kHandledSignals) sigdelset(&maskDuringWaits, signalNumber);

  for (int signalNumber : kEndingSignals) handle(signalNumber, noteEndingSignal);
  handle(SIGTSTP, noteStop);
  handle(SIGCONT, noteContinue);
  handle(SIGWINCH, noteResize);
  signalsInstalled = true;
}

void checkTerminationSignal() {
  if (!signalsInstalled) return;
  takePendingSignals();
  actOnSignals();
}

int waitForEvents(std::span<pollfd> fds, std::optional<Clock::TimePoint> deadline) {
  // Each try acts on the signals that came and waits only for the time left.
  const int ready = retryOnInterrupt([&] {
    // A signal already pending is delivered by ppoll itself, which then fails with
    // EINTR; only one that ppoll returned past (descriptors ready) is looked for after.
    if (signalsInstalled) actOnSignals();
    timespec timeout{};
    if (deadline) timeout = remainingUntil(*deadline);
    return ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr,
                 signalsInstalled ? &maskDuringWaits : nullptr);
  });
  if (ready < 0) throw std::system_error(errno, std::generic_category(), "ppoll");
  checkTerminationSignal();
  return ready;
}

JobControlHooks::JobControlHooks(std::function<void()> beforeStop,
                                 std::function<void()> afterContinue)
    : beforeStop_(std::move(beforeStop)), afterContinue_(std::move(afterContinue)) {
  activeHooks = this;
}

JobControlHooks::~JobControlHooks() {
  if (activeHooks == this) activeHooks = nullptr;
}

ResizeHook::ResizeHook(std::function<void()> afterResize) : afterResize_(std::move(afterResize)) {
  activeResizeHook = this;
}

ResizeHook::~ResizeHook() {
  if (activeResizeHook == this) activeResizeHook = nullptr;
}

}  // namespace k731
