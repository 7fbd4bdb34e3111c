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
/// a one-second retry pause that a key ends early, and the program's end when the
/// controller stays silent.
class RegisterExchange : public RegisterLink {
 public:
  static constexpr int kAttempts = 3;
  /// The pause before the second and third attempt; a key ends it at once.
  static constexpr std::chrono::seconds kRetryPause{1};
  /// An attempt whose reply reaches this many characters without ETX counts as timed
  /// out: a line that keeps chattering must not hold the program forever.
  static constexpr std::size_t kLongestReply = 256;

  RegisterExchange(ControllerLink& link, Console& console, Clock& clock);

  /// The reply frame: everything after the flush up to the first ETX, and the two
  /// characters after it (NUL for one that did not come). After three timed-out
  /// attempts writes "CONTROLLER DOES NOT RESPOND" and throws ProgramEnd{0}.
  /// Link errors other than the passed-over 57 propagate (69, 24, 25).
  std::string exchangeFrame(std::string_view request) override;
  /// Discards waiting input, drops RTS and sends the request; RTS stays off and
  /// whatever the controller answers stays queued.
  void sendWithoutReply(std::string_view request) override;

 private:
  /// Waits kRetryPause on the clock, or until a key waits (the key is not taken).
  void retryPause();
  /// One attempt; no reply when it timed out.
  std::optional<std::string> attempt(std::string_view request);
  /// The reply up to ETX and two more characters; none at a NUL before the ETX or
  /// when the reply grows to kLongestReply without ETX.
  std::optional<std::string> collectReply();

  ControllerLink& link_;
  Console& console_;
  Clock& clock_;
};

}  // namespace k731
