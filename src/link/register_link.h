#pragma once

#include <string>
#include <string_view>

namespace k731 {

/// The framed register protocol as its users see it. Abstract so the identity
/// readout and the cycle driver are tested against a scripted controller.
class RegisterLink {
 public:
  virtual ~RegisterLink() = default;
  /// Sends the request and returns the reply frame: everything up to the first ETX
  /// and the two characters after it. Up to three attempts; a silent controller ends
  /// the program after "CONTROLLER DOES NOT RESPOND" (ProgramEnd with
  /// exit_status::kControllerSilent).
  virtual std::string exchangeFrame(std::string_view request) = 0;
  /// Discards waiting input, drops RTS and sends the request; reads nothing.
  virtual void sendWithoutReply(std::string_view request) = 0;
};

/// Read request: STX, 0x80, three register digits, "0", ETX, check characters.
std::string buildReadRequest(int registerNumber);
/// Write request: as a read request with "1" and the data text before the ETX.
std::string buildWriteRequest(int registerNumber, std::string_view data);
/// Two upper-case hex digits of the XOR of every byte after the STX up to the ETX.
std::string frameCheck(std::string_view frame);

/// What a collected reply (everything up to its first ETX and the two characters
/// after it) is to the request it came after.
enum class ReplyVerdict {
  kAnswer,         ///< names the request's register (and its check holds, when judged)
  kOtherRegister,  ///< characters 3 to 5 before the ETX are not the request's register
  kDamaged,        ///< names the register, but its check characters are not its own
};
/// Judges a reply: the register field first, then, with `judgeCheck`, the check
/// characters against frameCheck of the reply up to its ETX (either case of hex).
ReplyVerdict judgeReply(std::string_view reply, std::string_view request, bool judgeCheck);
/// Characters 3 to 5 of a frame, as far as it has them.
std::string_view registerFieldOf(std::string_view frame);

}  // namespace k731
