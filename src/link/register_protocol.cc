#include <cstdlib>
#include <string>

#include "platform/hex.h"
#include "link/register_link.h"

namespace k731 {

namespace {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
/// The controller's device address; the address byte of a frame is 128 plus it.
constexpr int kDeviceAddress = 0;
constexpr char kReadCommand = '0';
constexpr char kWriteCommand = '1';
constexpr std::size_t kRegisterDigits = 3;
/// STX and the address byte stand before the register field of every frame.
constexpr std::size_t kRegisterFieldStart = 2;
/// A reply ends with the ETX and the two check characters.
constexpr std::size_t kEtxFromEnd = 3;

// The exclusive or of every byte after the STX: the STX that opens the frame stays out.
unsigned checkValue(std::string_view frame) {
  unsigned check = 0;
  for (std::size_t i = 1; i < frame.size(); ++i) check ^= static_cast<unsigned char>(frame[i]);
  return check & 0xFFu;
}

// Each of the two check characters must be its hex digit, in either case.
bool checkHolds(std::string_view reply) {
  const std::string_view checked = reply.substr(0, reply.size() - kEtxFromEnd + 1);
  const std::string_view received = reply.substr(reply.size() - 2);
  const int due = static_cast<int>(checkValue(checked));
  return hexDigitValue(received[0]) == due >> 4 && hexDigitValue(received[1]) == (due & 0xF);
}

// The digits of the number without sign, zero-padded, of which the last three count.
std::string registerField(int registerNumber) {
  std::string digits = std::to_string(std::llabs(static_cast<long long>(registerNumber)));
  if (digits.size() < kRegisterDigits) digits.insert(0, kRegisterDigits - digits.size(), '0');
  return digits.substr(digits.size() - kRegisterDigits);
}

std::string buildRequest(int registerNumber, char command, std::string_view data) {
  std::string frame(1, kStx);
  frame += static_cast<char>(128 + kDeviceAddress);
  frame += registerField(registerNumber);
  frame += command;
  frame += data;
  frame += kEtx;
  frame += frameCheck(frame);
  return frame;
}

}  // namespace

std::string buildReadRequest(int registerNumber) {
  return buildRequest(registerNumber, kReadCommand, {});
}

std::string buildWriteRequest(int registerNumber, std::string_view data) {
  return buildRequest(registerNumber, kWriteCommand, data);
}

std::string frameCheck(std::string_view frame) { return hexDigits(checkValue(frame), 2); }

std::string_view registerFieldOf(std::string_view frame) {
  if (frame.size() <= kRegisterFieldStart) return {};
  return frame.substr(kRegisterFieldStart, kRegisterDigits);
}

ReplyVerdict judgeReply(std::string_view reply, std::string_view request, bool judgeCheck) {
  // The register field must stand before the ETX: a reply too short to carry one, or
  // one whose first characters came from elsewhere, names no register of ours.
  const bool fieldBeforeEtx =
      reply.size() >= kRegisterFieldStart + kRegisterDigits + kEtxFromEnd;
  if (!fieldBeforeEtx || registerFieldOf(reply) != registerFieldOf(request)) {
    return ReplyVerdict::kOtherRegister;
  }
  if (judgeCheck && !checkHolds(reply)) return ReplyVerdict::kDamaged;
  return ReplyVerdict::kAnswer;
}

}  // namespace k731
