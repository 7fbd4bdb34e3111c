#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "link/controller_link.h"
#include "link/fake_serial_device.h"

namespace k731 {

/// A controller in monitor mode for tests, behind a real ControllerLink on a fake
/// serial device: it answers a "C" or "E" line with one character and an "R" line
/// with the two hex digits of its 64 KiB memory, and records every command line.
class ScriptedMonitor {
 public:
  static constexpr const char* kPort = "/dev/fake-monitor";
  static constexpr char kDefaultReply = 'K';

  ScriptedMonitor() : device_(opener_.add(kPort)), link_(opener_, clock_) {
    link_.openLink(LinkSettings{kPort});
    device_.onSend = [this](std::string_view bytes) { receive(bytes); };
  }

  /// Every command line received, without its CR, in order ("E0FFF05", "R1000").
  std::vector<std::string> commands;
  /// The controller memory the "E" lines write and the "R" lines read.
  std::array<std::uint8_t, 65536> memory{};
  /// The reply to the n-th "C"/"E" line (counted from 0); others get kDefaultReply.
  std::map<std::size_t, char> replies;
  /// The reply to the n-th "R" line (counted from 0) instead of the memory byte.
  std::map<std::size_t, std::string> readReplies;
  /// "R" lines (counted from 0) whose reply comes with a line error, as a garbled
  /// character on the line does.
  std::set<std::size_t> lineErrorOnRead;
  /// "C"/"E" lines (counted from 0) whose reply comes with a line error.
  std::set<std::size_t> lineErrorOnReply;
  /// The time between the characters of a reply; 0: a reply arrives at once.
  Clock::Duration replyCharacterTime{};
  /// When false the controller stays silent: nothing is answered.
  bool answering = true;

  ControllerLink& link() { return link_; }
  FakeSerialDevice& device() { return device_; }
  FakeClock& clock() { return clock_; }

  /// The addresses of the "E" lines, as their four hex digits.
  std::vector<std::string> writtenAddresses() const { return fields('E', 1, 4); }
  /// The byte fields of the "E" lines.
  std::vector<std::string> writtenBytes() const { return fields('E', 5, 2); }
  /// The addresses of the "R" lines.
  std::vector<std::string> readAddresses() const { return fields('R', 1, 4); }

 private:
  void receive(std::string_view bytes) {
    for (char byte : bytes) {
      if (byte != '\r') {
        pending_ += byte;
        continue;
      }
      if (!pending_.empty()) answer(pending_);  // the second CR of "R" is an empty line
      pending_.clear();
    }
  }

  void answer(const std::string& line) {
    commands.push_back(line);
    if (!answering) return;
    if (line[0] == 'R') {
      std::size_t index = readCount_++;
      if (lineErrorOnRead.count(index) != 0) device_.injectLineError();
      auto scripted = readReplies.find(index);
      reply(scripted != readReplies.end() ? scripted->second : memoryReply(line));
      return;
    }
    if (line[0] == 'E' && line.size() == 7) {
      unsigned address = std::stoul(line.substr(1, 4), nullptr, 16);
      memory[address] = static_cast<std::uint8_t>(std::stoul(line.substr(5, 2), nullptr, 16));
    }
    std::size_t index = replyCount_++;
    if (lineErrorOnReply.count(index) != 0) device_.injectLineError();
    auto scripted = replies.find(index);
    reply(std::string(1, scripted != replies.end() ? scripted->second : kDefaultReply));
  }

  void reply(const std::string& text) {
    Clock::Duration delay{};
    for (char c : text) {
      device_.arrive(std::string(1, c), delay);
      delay += replyCharacterTime;
    }
  }

  std::string memoryReply(const std::string& line) const {
    unsigned address = std::stoul(line.substr(1, 4), nullptr, 16);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", memory[address]);
    return digits;
  }

  std::vector<std::string> fields(char command, std::size_t from, std::size_t length) const {
    std::vector<std::string> found;
    for (const std::string& line : commands) {
      if (line[0] == command) found.push_back(line.substr(from, length));
    }
    return found;
  }

  FakeClock clock_;
  FakeSerialPortOpener opener_{clock_};
  FakeSerialDevice& device_;
  ControllerLink link_;
  std::string pending_;
  std::size_t replyCount_ = 0;
  std::size_t readCount_ = 0;
};

}  // namespace k731
