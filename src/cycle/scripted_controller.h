#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "link/fake_serial_device.h"

namespace k731 {

/// A controller for the cycle tests, on a FakeSerialDevice: it answers register
/// request frames from a table and, after the monitor-mode request, monitor lines on
/// a 64 KiB memory. Replies arrive a few milliseconds after the request, as on a line.
class ScriptedController {
 public:
  static constexpr auto kReplyDelay = std::chrono::milliseconds(5);

  explicit ScriptedController(FakeSerialDevice& device) : device_(device) {
    device_.onSend = [this](std::string_view bytes) { receive(bytes); };
  }

  /// The reply frame for register `number`: STX, 0x80, the digits, "0", data, ETX, check.
  void answerRegister(int number, const std::string& data) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", number);
    std::string body = std::string("\x80") + digits + "0" + data + "\x03";
    unsigned check = 0;
    for (unsigned char byte : body) check ^= byte;
    char checkText[3];
    std::snprintf(checkText, sizeof checkText, "%02X", check);
    replies[readRequest(number)] = "\x02" + body + checkText;
  }

  /// The usual identity of a controller with listing code `code` (7 characters).
  void answerIdentity(const std::string& code) {
    answerRegister(407, code);
    answerRegister(323, "SN01234567");
    answerRegister(404, "1A2F");
    answerRegister(311, "VR=100");
    answerRegister(310, "VE=120");
    answerRegister(325, "ML00000001");
    replies[std::string("\x02\x80" "0081" "0\x03" "BA")] = std::string("\x02\x80" "0080" "0\x03" "BB");
  }

  std::map<std::string, std::string> replies;  ///< request frame -> reply frame
  std::array<std::uint8_t, 65536> memory{};
  std::vector<std::string> frames;    ///< register request frames, in order
  std::vector<std::string> commands;  ///< monitor lines without their CR, in order
  bool monitorMode = false;
  char writeReply = '*';

 private:
  static std::string readRequest(int number) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", number);
    std::string body = std::string("\x80") + digits + "0\x03";
    unsigned check = 0;
    for (unsigned char byte : body) check ^= byte;
    char checkText[3];
    std::snprintf(checkText, sizeof checkText, "%02X", check);
    return "\x02" + body + checkText;
  }

  // A port closed and opened again means the operator connected the next controller,
  // which starts in register mode.
  void noticeReconnect() {
    for (; eventsSeen_ < device_.events.size(); ++eventsSeen_) {
      if (device_.events[eventsSeen_] == "closed") monitorMode = false;
    }
  }

  void receive(std::string_view bytes) {
    noticeReconnect();
    if (!monitorMode) {
      std::string frame(bytes);
      frames.push_back(frame);
      if (frame == std::string("\x02\x80" "5001" "1\x03" "B6")) {
        monitorMode = true;
      } else if (auto found = replies.find(frame); found != replies.end()) {
        device_.arrive(found->second, kReplyDelay);
      }
      return;
    }
    for (char byte : bytes) {
      if (byte != '\r') {
        line_ += byte;
        continue;
      }
      if (!line_.empty()) answer(line_);
      line_.clear();
    }
  }

  void answer(const std::string& line) {
    commands.push_back(line);
    unsigned address = line.size() >= 5 ? std::stoul(line.substr(1, 4), nullptr, 16) : 0;
    if (line[0] == 'E' && line.size() == 7) {
      memory[address] = static_cast<std::uint8_t>(std::stoul(line.substr(5, 2), nullptr, 16));
      device_.arrive(std::string(1, writeReply), kReplyDelay);
    } else if (line[0] == 'R' && line.size() == 5) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", memory[address]);
      device_.arrive(hex, kReplyDelay);
    } else {
      device_.arrive("*", kReplyDelay);
    }
  }

  FakeSerialDevice& device_;
  std::string line_;
  std::size_t eventsSeen_ = 0;
};

}  // namespace k731
