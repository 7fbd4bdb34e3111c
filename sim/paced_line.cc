#include "paced_line.h"

#include <algorithm>

namespace k731sim {

void PacedLine::arrived(std::string_view bytes, TimePoint readAt) {
  // A byte starts on the wire when it was written or when the one before it has
  // finished, whichever is later, and is received one character time after that.
  for (char byte : bytes) {
    lastArrival_ = std::max(readAt, lastArrival_) + charTime_;
    incoming_.push_back({byte, lastArrival_});
  }
}

std::optional<char> PacedLine::takeArrived(TimePoint now) {
  if (incoming_.empty() || incoming_.front().due > now) return std::nullopt;
  const char byte = incoming_.front().byte;
  incoming_.pop_front();
  return byte;
}

std::optional<TimePoint> PacedLine::nextArrival() const {
  if (incoming_.empty()) return std::nullopt;
  return incoming_.front().due;
}

void PacedLine::send(std::string_view bytes, TimePoint now) { send(bytes, now, charTime_); }

void PacedLine::send(std::string_view bytes, TimePoint now, std::chrono::nanoseconds spacing) {
  for (char byte : bytes) {
    lastDeparture_ = std::max(now, lastDeparture_) + spacing;
    outgoing_.push_back({byte, lastDeparture_});
  }
}

std::string PacedLine::dueToSend(TimePoint now) const {
  std::string due;
  for (const TimedByte& queued : outgoing_) {
    if (queued.due > now) break;
    due += queued.byte;
  }
  return due;
}

void PacedLine::sent(std::size_t count) {
  outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(count, outgoing_.size())));
}

std::optional<TimePoint> PacedLine::nextDeparture() const {
  if (outgoing_.empty()) return std::nullopt;
  return outgoing_.front().due;
}

}  // namespace k731sim
