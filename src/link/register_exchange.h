#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "console/console_fwd.h"
#include "link/controller_link.h"
#include "link/register_link.h"

namespace k731 {

/// The register exchange over the open ControllerLink: RTS dropped while the request
/// frame goes out and raised while the reply is collected, up to three attempts with
/// a one-second retry pause that a key ends early, and the program's end when no
/// attempt brings an answer.
///
/// An answer is a reply frame that names the request's register and, unless the
/// settings say otherwise, carries its own check characters. A frame naming another
/// register (a late reply to an earlier request) is passed over and collecting goes
/// on in the same attempt; a damaged frame fails the attempt like a timeout.
class RegisterExchange : public RegisterLink {
 public:
  static constexpr int kAttempts = 3;
  /// The pause before the second and third attempt; a key ends it at once.
  static constexpr std::chrono::seconds kRetryPause{1};
  /// An attempt that takes this many characters, passed-over frames included, without
  /// an answer's ETX counts as timed out: a line that keeps chattering must not hold
  /// the program forever.
  static constexpr std::size_t kLongestReply = 256;

  RegisterExchange(ControllerLink& link, Console& console, Clock& clock,
                   ReplyCheck replyCheck = ReplyCheck::kCheckCharacters);

  /// The answer: everything after the flush up to the first ETX, and the two
  /// characters after it (NUL for one that did not come; with the check characters
  /// judged, such a reply is damaged). After three attempts without an answer writes
  /// "CONTROLLER DOES NOT RESPOND" and throws ProgramEnd{exit_status::kControllerSilent}
  /// whose report gives each attempt's cause (also in the trace). Link errors other
  /// than the passed-over 57 propagate (69, 24, 25).
  std::string exchangeFrame(std::string_view request) override;
  /// Discards waiting input, drops RTS and sends the request; RTS stays off and
  /// whatever the controller answers stays queued.
  void sendWithoutReply(std::string_view request) override;

 private:
  /// The answer of one attempt, or why there was none.
  struct Outcome {
    std::optional<std::string> answer;
    std::string failure;
  };
  /// How the collecting of one frame ended.
  enum class FrameEnd { kEtx, kNoReply, kCutOff, kTooLong };
  /// One frame as collected: with kEtx everything up to the ETX and two more characters.
  struct Frame {
    FrameEnd end = FrameEnd::kNoReply;
    std::string text;
  };

  /// Waits kRetryPause on the clock, or until a key is pressed during it, and takes
  /// that key: it has hurried the retry and is not typed into the next answer too.
  void retryPause();
  /// One attempt.
  Outcome attempt(std::string_view request);
  /// Frames until one answers the request, the attempt times out or it has taken
  /// kLongestReply characters.
  Outcome collectAnswer(std::string_view request);
  /// The next frame; `taken` counts the attempt's characters. A check character that
  /// did not come within its window is a NUL.
  Frame collectFrame(std::size_t& taken);

  ControllerLink& link_;
  Console& console_;
  Clock& clock_;
  ReplyCheck replyCheck_;
};

}  // namespace k731
