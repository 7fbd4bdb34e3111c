#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "link/controller_link.h"
#include "link/fake_serial_device.h"

namespace k731 {

/// A controller for tests at the far end of a FakeSerialDevice. In register mode it
/// answers each request frame from a table; the monitor-mode request puts it in
/// monitor mode, where it answers an "R" line with the two hex digits of its 64 KiB
/// memory and every other line ("C", "E") with one character. A port closed and opened
/// again is the next controller, in register mode again. Every frame and command line
/// is recorded.
class FakeController {
 public:
  static constexpr char kDefaultReply = 'K';

  explicit FakeController(FakeSerialDevice& device);
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  /// The reply frame to a read of register `number`: STX, 0x80, the three digits,
  /// "0", `data`, ETX and the check characters.
  void answerRegister(int number, const std::string& data);
  /// The identity of a controller with listing code `code` (7 characters), and the
  /// answer to the serial-mode request.
  void answerIdentity(const std::string& code);

  /// Register mode: request frame -> reply frame; a frame not here is not answered.
  std::map<std::string, std::string> registerReplies;
  /// Register request frames received, in order.
  std::vector<std::string> frames;
  bool monitorMode = false;

  /// Monitor command lines received, without their CR, in order ("E0FFF05", "R1000").
  std::vector<std::string> commands;
  /// The controller memory the "E" lines write and the "R" lines read.
  std::array<std::uint8_t, 65536> memory{};
  /// The reply to the n-th "C"/"E" line (counted from 0); others get kDefaultReply.
  std::map<std::size_t, char> commandReplies;
  /// The reply to the n-th "R" line (counted from 0) instead of the memory byte.
  std::map<std::size_t, std::string> readReplies;
  /// When set, what an "R" line not scripted in readReplies gets: the function of the
  /// address read and the two hex digits the memory holds there (a line that damages
  /// replies as they go).
  std::function<std::string(unsigned address, const std::string& reply)> readReplyDamage;
  /// "R" lines (counted from 0) whose reply comes with a line error, as a garbled
  /// character on the line does.
  std::set<std::size_t> lineErrorOnRead;
  /// "C"/"E" lines (counted from 0) whose reply comes with a line error.
  std::set<std::size_t> lineErrorOnReply;
  /// A reply in two bursts, as a USB adapter hands one over in two transfers: its
  /// first characters as usual, the rest later, after the next line has gone out
  /// when late enough.
  struct SplitReply {
    std::size_t firstPart;
    Clock::Duration restLate;
  };
  /// "R" lines (counted from 0) whose reply comes split.
  std::map<std::size_t, SplitReply> splitReadReplies;

  /// From the request to the first character of its reply.
  Clock::Duration replyDelay{};
  /// Between the characters of a reply; 0: a reply arrives whole.
  Clock::Duration replyCharacterTime{};
  /// When false the controller stays silent: nothing is answered, all is recorded.
  bool answering = true;

  /// The addresses of the "E" lines, as their four hex digits.
  std::vector<std::string> writtenAddresses() const { return fields('E', 1, 4); }
  /// The byte fields of the "E" lines.
  std::vector<std::string> writtenBytes() const { return fields('E', 5, 2); }
  /// The addresses of the "R" lines.
  std::vector<std::string> readAddresses() const { return fields('R', 1, 4); }

 private:
  void noticeReconnect();
  void receive(std::string_view bytes);
  void answerFrame(const std::string& frame);
  void answerCommand(const std::string& line);
  std::string readReply(const std::string& line);
  char commandReply();
  void reply(std::string_view text, SplitReply split = {});
  std::vector<std::string> fields(char command, std::size_t from, std::size_t length) const;

  FakeSerialDevice& device_;
  std::string pendingLine_;
  std::size_t eventsSeen_ = 0;
  std::size_t commandCount_ = 0;
  std::size_t readCount_ = 0;
};

namespace fake_controller_detail {
// The clock and the device of a FakeControllerLine, made before its FakeController,
// which needs the device.
struct OwnDevice {
  FakeClock ownClock;
  FakeSerialPortOpener ownOpener{ownClock};
  FakeSerialDevice& ownDevice;
  explicit OwnDevice(const std::string& port) : ownDevice(ownOpener.add(port)) {}
};
}  // namespace fake_controller_detail

/// A FakeController already in monitor mode at the end of an open ControllerLink, on a
/// fake clock of its own: the monitor commands talk to it through link().
class FakeControllerLine : private fake_controller_detail::OwnDevice, public FakeController {
 public:
  static constexpr const char* kPort = "/dev/fake-monitor";

  FakeControllerLine();

  ControllerLink& link() { return link_; }
  FakeSerialDevice& device() { return ownDevice; }
  FakeClock& clock() { return ownClock; }

 private:
  ControllerLink link_;
};

}  // namespace k731
