#include "link/register_exchange.h"

#include "console/console.h"

#include "platform/program_end.h"

namespace k731 {

namespace {

constexpr char kEtx = '\x03';
constexpr char kNul = '\0';
/// The controller's check characters that follow the ETX of a reply.
constexpr int kCheckCharacters = 2;

}  // namespace

RegisterExchange::RegisterExchange(ControllerLink& link, Console& console, Clock& clock)
    : link_(link), console_(console), clock_(clock) {}

std::string RegisterExchange::exchangeFrame(std::string_view request) {
  for (int attemptNumber = 1; attemptNumber <= kAttempts; ++attemptNumber) {
    if (attemptNumber > 1) retryPause();
    if (std::optional<std::string> reply = attempt(request)) return *reply;
  }
  console_.writeLine("CONTROLLER DOES NOT RESPOND");
  throw ProgramEnd{0};
}

void RegisterExchange::sendWithoutReply(std::string_view request) {
  link_.flushInput();
  link_.setRts(false);
  link_.sendText(request);
}

void RegisterExchange::retryPause() {
  const Clock::TimePoint end = clock_.now() + kRetryPause;
  // Measured on the clock, so a wait that came back early does not shorten the pause.
  while (clock_.now() < end) {
    if (console_.waitForKeyWithin(end - clock_.now())) return;
  }
}

std::optional<std::string> RegisterExchange::attempt(std::string_view request) {
  link_.flushInput();
  link_.setRts(false);
  link_.sendText(request);
  // RTS goes up only after the last stop bit, and the reply window opens at once.
  link_.waitTransmitterEmpty();
  link_.setRts(true);
  return collectReply();
}

std::optional<std::string> RegisterExchange::collectReply() {
  std::string reply;
  for (;;) {
    std::string received = link_.receiveChar();
    if (received.empty()) continue;  // a garbled character, passed over
    if (received[0] == kNul) return std::nullopt;
    reply += received;
    if (received[0] == kEtx) break;
    if (reply.size() >= kLongestReply) return std::nullopt;
  }
  for (int i = 0; i < kCheckCharacters; ++i) reply += link_.receiveChar();
  return reply;
}

}  // namespace k731
