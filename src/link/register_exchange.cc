#include "link/register_exchange.h"

#include <algorithm>
#include <vector>

#include "console/console.h"

#include "platform/hex.h"
#include "platform/program_end.h"

namespace k731 {

namespace {

constexpr char kEtx = '\x03';
constexpr char kNul = '\0';
/// The controller's check characters that follow the ETX of a reply.
constexpr int kCheckCharacters = 2;
/// The command character of a request stands after its register field.
constexpr std::size_t kCommandPosition = 5;

/// The text with every byte outside printable ASCII as \xHH, for the trace and the
/// report: reply bytes can be anything.
std::string shown(std::string_view text) {
  std::string result;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F && c != '\\') {
      result += c;
    } else {
      result += "\\x" + hexDigits(code, 2);
    }
  }
  return result;
}

/// "register 310 read" or "register 008 write", from the request frame.
std::string requestName(std::string_view request) {
  const bool write = request.size() > kCommandPosition && request[kCommandPosition] == '1';
  return "register " + shown(registerFieldOf(request)) + (write ? " write" : " read");
}

/// "attempt 1: no reply; attempt 2: ..." for the trace.
std::string eachAttempt(const std::vector<std::string>& failures) {
  std::string causes;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    causes += (i == 0 ? "attempt " : "; attempt ") + std::to_string(i + 1) + ": " + failures[i];
  }
  return causes;
}

/// What the attempts met, short enough for a line of its own: "each: no reply" when
/// each met the same, else "1: no reply; 2: ...".
std::string attemptsMet(const std::vector<std::string>& failures) {
  const bool alike = std::all_of(failures.begin(), failures.end(),
                                 [&](const std::string& failure) { return failure == failures[0]; });
  if (alike && !failures.empty()) return "each: " + failures[0];
  std::string causes;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    causes += (i == 0 ? "" : "; ") + std::to_string(i + 1) + ": " + failures[i];
  }
  return causes;
}

}  // namespace

RegisterExchange::RegisterExchange(ControllerLink& link, Console& console, Clock& clock,
                                   ReplyCheck replyCheck)
    : link_(link), console_(console), clock_(clock), replyCheck_(replyCheck) {}

std::string RegisterExchange::exchangeFrame(std::string_view request) {
  std::vector<std::string> failures;
  for (int attemptNumber = 1; attemptNumber <= kAttempts; ++attemptNumber) {
    if (attemptNumber > 1) retryPause();
    Outcome outcome = attempt(request);
    if (outcome.answer) return *outcome.answer;
    link_.traceNote("no answer to " + requestName(request) + ", attempt " +
                    std::to_string(attemptNumber) + ": " + outcome.failure);
    failures.push_back(std::move(outcome.failure));
  }
  const std::string silence = "CONTROLLER DOES NOT RESPOND to " + requestName(request);
  link_.traceNote(silence + " (" + eachAttempt(failures) + ")");
  console_.writeLine("CONTROLLER DOES NOT RESPOND");
  throw ProgramEnd{exit_status::kControllerSilent,
                   silence + " (" + std::to_string(kAttempts) + " attempts)\n" +
                       attemptsMet(failures)};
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

RegisterExchange::Outcome RegisterExchange::attempt(std::string_view request) {
  link_.flushInput();
  link_.setRts(false);
  link_.sendText(request);
  // RTS goes up only after the last stop bit, and the reply window opens at once.
  link_.waitTransmitterEmpty();
  link_.setRts(true);
  return collectAnswer(request);
}

// A late reply to the request before this one can still be on its way when this
// request goes out; taking it would put that register's value in this one's place.
RegisterExchange::Outcome RegisterExchange::collectAnswer(std::string_view request) {
  const bool judgeCheck = replyCheck_ == ReplyCheck::kCheckCharacters;
  const std::string wanted = shown(registerFieldOf(request));
  std::size_t taken = 0;
  std::string passedOver;  // the register field of the last frame passed over
  for (;;) {
    const Frame frame = collectFrame(taken);
    switch (frame.end) {
      case FrameEnd::kEtx:
        break;
      case FrameEnd::kNoReply:
        if (passedOver.empty()) return {std::nullopt, "no reply"};
        return {std::nullopt, "only replies naming another register (\"" + passedOver +
                                  "\", not " + wanted + ")"};
      case FrameEnd::kCutOff:
        return {std::nullopt, "a reply cut off before its ETX"};
      case FrameEnd::kTooLong:
        return {std::nullopt, std::to_string(kLongestReply) + " characters without an answer"};
    }
    const std::string& reply = frame.text;
    switch (judgeReply(reply, request, judgeCheck)) {
      case ReplyVerdict::kAnswer:
        return {reply, {}};
      case ReplyVerdict::kDamaged: {
        const std::string failure =
            "a damaged reply (check characters \"" +
            shown(reply.substr(reply.size() - kCheckCharacters)) + "\", its own \"" +
            frameCheck(reply.substr(0, reply.size() - kCheckCharacters)) + "\")";
        link_.traceNote("reply damaged: " + shown(reply));
        return {std::nullopt, failure};
      }
      case ReplyVerdict::kOtherRegister:
        passedOver = shown(registerFieldOf(reply));
        link_.traceNote("reply passed over, it names \"" + passedOver + "\", not " + wanted +
                        ": " + shown(reply));
        break;
    }
  }
}

RegisterExchange::Frame RegisterExchange::collectFrame(std::size_t& taken) {
  Frame frame;
  for (;;) {
    std::string received = link_.receiveChar();
    if (received.empty()) continue;  // a garbled character, passed over
    if (received[0] == kNul) {
      frame.end = frame.text.empty() ? FrameEnd::kNoReply : FrameEnd::kCutOff;
      return frame;
    }
    frame.text += received;
    ++taken;
    if (received[0] == kEtx) break;
    if (taken >= kLongestReply) {
      frame.end = FrameEnd::kTooLong;
      return frame;
    }
  }
  // A garbled character is passed over here too: whether one was lost, the check tells.
  for (int i = 0; i < kCheckCharacters; ++i) {
    std::string received;
    while (received.empty()) received = link_.receiveChar();
    frame.text += received;
    ++taken;
  }
  frame.end = FrameEnd::kEtx;
  return frame;
}

}  // namespace k731
