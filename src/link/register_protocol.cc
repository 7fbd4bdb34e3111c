#include <cstdio>
#include <cstdlib>
#include <string>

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

std::string frameCheck(std::string_view frame) {
  unsigned check = 0;
  // The STX that opens the frame stays out of the check.
  for (std::size_t i = 1; i < frame.size(); ++i) check ^= static_cast<unsigned char>(frame[i]);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", check & 0xFFu);
  return digits;
}

}  // namespace k731
