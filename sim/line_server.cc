#include "line_server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>

namespace k731sim {
namespace {

std::optional<TimePoint> earlier(std::optional<TimePoint> a, std::optional<TimePoint> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

timespec untilDeadline(TimePoint deadline) {
  const auto left = std::max(deadline - SteadyClock::now(), SteadyClock::duration::zero());
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{static_cast<time_t>(nanoseconds / 1000000000),
                  static_cast<long>(nanoseconds % 1000000000)};
}

constexpr std::chrono::seconds kHangUpGrace{1};
constexpr std::chrono::milliseconds kHangUpRecheck{5};
constexpr std::chrono::milliseconds kQuietGap{20};

}  // namespace

LineServer::LineServer(PseudoTerminal& pty, SimulatedController& controller, PacedLine& line,
                       SimLog* log, int signalFd, bool exitOnClose)
    : pty_(pty),
      controller_(controller),
      line_(line),
      log_(log),
      signalFd_(signalFd),
      exitOnClose_(exitOnClose) {}

std::string LineServer::run() {
  for (;;) {
    const TimePoint now = SteadyClock::now();
    takeArrivedBytes(now);
    if (!writeDueBytes(now)) return "closed";
    keepStreaming(now);
    if (hangUpWhenReplyTaken(now)) return "hangup";
    switch (waitAndRead()) {
      case Event::kNone:
        break;
      case Event::kSignal:
        return "signal";
      case Event::kClosed:
        return "closed";
    }
  }
}

bool LineServer::hangUpWhenReplyTaken(TimePoint now) {
  if (!controller_.hangupDue() || !line_.nothingToSend()) return false;
  // The last reply is on the loader's side of the line; a real line drops after the
  // loader's port has received it, so give the loader the time to read it.
  if (!hangUpBy_) hangUpBy_ = now + kHangUpGrace;
  if (pty_.unreadByLoader() > 0 && now < *hangUpBy_) return false;
  if (log_ != nullptr) log_->note("hang-up: line closed", now);
  pty_.hangUp();
  return true;
}

void LineServer::takeArrivedBytes(TimePoint now) {
  for (std::optional<TimePoint> due; (due = line_.nextArrival());) {
    std::optional<char> byte = line_.takeArrived(now);
    if (!byte) break;
    ++counts_.bytesIn;
    if (log_ != nullptr) log_->received(*byte, now);
    ControllerOutput output = controller_.take(*byte);
    logNotes(now);
    // A controller answers once the request's last character is on the wire: the
    // reply is timed from then, not from whenever the simulator woke to see it.
    line_.send(output.bytes, *due + output.delay);
    streaming_ = streaming_ || output.startsEndlessStream;
  }
}

void LineServer::keepStreaming(TimePoint now) {
  // One character at a time, always at wire speed, so an endless reply costs
  // nothing while nobody reads it.
  if (streaming_ && line_.nothingToSend() && !controller_.hangupDue()) {
    line_.send(std::string(1, controller_.nextStreamChar()), now, kWireCharTime);
  }
}

bool LineServer::writeDueBytes(TimePoint now) {
  const std::string due = line_.dueToSend(now);
  if (due.empty() || writeBlocked_) return true;
  const ssize_t written = ::write(pty_.master(), due.data(), due.size());
  if (written < 0) {
    if (errno == EAGAIN || errno == EINTR) {
      writeBlocked_ = errno == EAGAIN;
      return true;
    }
    if (errno == EIO) return false;  // nobody has the slave open any more
    throw std::system_error(errno, std::generic_category(), "writing to the pty");
  }
  for (ssize_t i = 0; i < written; ++i) {
    if (log_ != nullptr) log_->sent(due[static_cast<std::size_t>(i)], now);
  }
  counts_.bytesOut += written;
  line_.sent(static_cast<std::size_t>(written));
  writeBlocked_ = static_cast<std::size_t>(written) < due.size();
  return true;
}

LineServer::Event LineServer::waitAndRead() {
  pollfd fds[2] = {{pty_.master(), static_cast<short>(POLLIN | (writeBlocked_ ? POLLOUT : 0)), 0},
                   {signalFd_, POLLIN, 0}};
  std::optional<TimePoint> deadline = line_.nextArrival();
  if (!writeBlocked_) deadline = earlier(deadline, line_.nextDeparture());
  if (hangUpBy_) deadline = earlier(deadline, SteadyClock::now() + kHangUpRecheck);
  timespec timeout{};
  if (deadline) timeout = untilDeadline(*deadline);
  // The log goes to the file whenever the line falls quiet; while bytes flow the
  // entries gather in the buffer.
  if (log_ != nullptr && (!deadline || *deadline - SteadyClock::now() > kQuietGap)) log_->flush();
  const int ready = ::ppoll(fds, signalFd_ >= 0 ? 2 : 1, deadline ? &timeout : nullptr, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return Event::kNone;
    throw std::system_error(errno, std::generic_category(), "ppoll");
  }
  if (signalFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
    noteSignal();
    return Event::kSignal;
  }
  if ((fds[0].revents & POLLOUT) != 0) writeBlocked_ = false;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return Event::kNone;
  char buffer[512];
  const ssize_t count = ::read(pty_.master(), buffer, sizeof buffer);
  if (count > 0) {
    line_.arrived(std::string_view(buffer, static_cast<std::size_t>(count)), SteadyClock::now());
    // The loader has the port open now; with --exit-on-close its next close ends us.
    if (exitOnClose_ && pty_.holdsSlave()) pty_.releaseSlave();
    return Event::kNone;
  }
  const bool hungUp = (fds[0].revents & POLLHUP) != 0;
  if (count < 0 && (errno == EAGAIN || errno == EINTR) && !hungUp) return Event::kNone;
  // EIO or end of file: every slave descriptor is closed.
  if (log_ != nullptr) log_->note("the loader closed the port", SteadyClock::now());
  return Event::kClosed;
}

void LineServer::noteSignal() {
  signalfd_siginfo info{};
  if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
      log_ != nullptr) {
    log_->note("signal " + std::to_string(info.ssi_signo), SteadyClock::now());
  }
}

void LineServer::logNotes(TimePoint now) {
  for (const std::string& text : controller_.takeNotes()) {
    if (log_ != nullptr) log_->note(text, now);
  }
}

}  // namespace k731sim
