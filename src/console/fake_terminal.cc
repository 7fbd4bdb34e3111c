#include "console/fake_terminal.h"

#include <algorithm>

#include "platform/program_end.h"

namespace k731 {

void FakeTerminal::pressKeys(std::string_view bytes, Clock::Duration delay) {
  Arrival arrival{clock_.now() + delay, std::string(bytes)};
  // Kept in order of arrival, so a later press with a shorter delay comes first.
  auto later = std::upper_bound(script_.begin(), script_.end(), arrival.at,
                                [](Clock::TimePoint at, const Arrival& a) { return at < a.at; });
  script_.insert(later, std::move(arrival));
}

std::size_t FakeTerminal::keyBytesLeft() const {
  std::size_t count = 0;
  for (const Arrival& arrival : script_) count += arrival.bytes.size();
  for (const Answer& answer : answers_) count += answer.bytes.size();
  return count;
}

std::size_t FakeTerminal::keyBytesWaiting() const {
  std::size_t count = 0;
  for (const Arrival& arrival : script_) {
    if (arrival.at > clock_.now()) break;
    count += arrival.bytes.size();
  }
  return count;
}

std::string FakeTerminal::allShown() const {
  std::string all;
  for (const std::string& bytes : shows) all += bytes;
  return all;
}

void FakeTerminal::throwIfEnded() const {
  if (script_.empty() && answers_.empty() && inputEnded_) throw ProgramEnd{1};
}

bool FakeTerminal::waitForInput(std::optional<Clock::TimePoint> deadline) {
  waits.push_back(deadline);
  if (onWait) onWait();
  throwIfEnded();
  if (hasArrived()) return true;
  if (!deadline && !answers_.empty()) {
    pressKeys(answers_.front().bytes, answers_.front().delay);
    answers_.pop_front();
    clock_.sleepUntil(script_.front().at);
    return true;
  }
  if (script_.empty() && !deadline) throw ProgramEnd{1};  // nothing will ever come
  if (!script_.empty() && (!deadline || script_.front().at <= *deadline)) {
    clock_.sleepUntil(script_.front().at);
    return true;
  }
  clock_.sleepUntil(*deadline);
  return false;
}

std::string FakeTerminal::readInput() {
  throwIfEnded();
  std::string bytes;
  while (hasArrived()) {
    bytes += script_.front().bytes;
    script_.pop_front();
  }
  return bytes;
}

}  // namespace k731
