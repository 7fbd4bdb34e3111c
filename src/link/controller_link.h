#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "link/serial_device.h"

namespace k731 {

/// How the register exchange judges a reply that names the right register.
enum class ReplyCheck {
  kCheckCharacters,  ///< its two check characters must be its own frameCheck
  kRegisterOnly,     ///< for a controller whose replies carry another check
};

/// The fixed settings of the link to the controller. Only the port path can differ:
/// the first serial port by default, another device when the operator names one; and
/// the check characters of replies can be left unjudged.
struct LinkSettings {
  static constexpr const char* kFirstSerialPort = "/dev/ttyS0";
  static constexpr int kBaudRate = 9600;
  static constexpr int kDataBits = 8;
  static constexpr int kStopBits = 1;
  std::string port = kFirstSerialPort;
  ReplyCheck replyCheck = ReplyCheck::kCheckCharacters;
};

/// The serial connection to the controller (channel 1): RTS line direction, the
/// transmitter-empty wait and the one-second timed character read.
class ControllerLink {
 public:
  /// The window of receiveChar: NUL when no character arrives within it.
  static constexpr std::chrono::seconds kReceiveWindow{1};
  /// The longest readChars waits for each character before it gives up with 24.
  static constexpr std::chrono::seconds kReplyCharBound{5};
  /// The longest the transmitter-empty wait and the close wait for the line.
  static constexpr std::chrono::seconds kDrainBound{2};

  ControllerLink(SerialPortOpener& opener, Clock& clock);
  ~ControllerLink();

  /// Opens the port, discards what it held, DTR on, RTS off. 55 when already open;
  /// the opener's 68, 55 or 70 when the port cannot be had (the link stays closed).
  void openLink(const LinkSettings& settings);
  bool isOpen() const { return device_ != nullptr; }

  /// Characters received and not yet taken. Never waits.
  std::size_t charsWaiting();
  /// Takes n characters, waiting for each at most kReplyCharBound (then 24).
  /// A line error raises 57 and an overflow 69 before the next character is taken;
  /// the characters not yet taken stay queued. A device gone away raises 25.
  std::string readChars(std::size_t n);
  /// Reads and drops the characters waiting now; stops early at a line error.
  void flushInput();
  /// Drops what arrives until no character has come for `quiet`, the receive errors
  /// of the dropped characters with it. Gives up once `bound` has passed since the
  /// call: false when the line never stayed quiet that long.
  bool discardUntilQuiet(Clock::Duration quiet, Clock::Duration bound);
  /// True when no character is waiting and none comes within `quiet`; takes nothing.
  /// A character there when a wait woken late returns counts as come within it.
  bool staysQuiet(Clock::Duration quiet);
  /// Queues the bytes as they are; waits only while the output queue is full.
  void sendText(std::string_view text);
  /// The text and one CR.
  void sendLine(std::string_view text);
  /// Returns when every queued byte has left the port (24 when the line never empties).
  void waitTransmitterEmpty();
  /// Asserts or drops RTS, the line-direction signal; DTR stays as it is.
  void setRts(bool on);
  /// The next character, a NUL when none arrives within kReceiveWindow, or the empty
  /// text when the read met a line error (57, passed over).
  std::string receiveChar();
  /// A remark on the traffic for whoever watches the line (the service trace); the
  /// port itself ignores it. Does nothing when closed.
  void traceNote(std::string_view what);
  /// Waits a bounded time for the output to leave, drops DTR and RTS, releases the
  /// port. Does nothing when closed; never throws.
  void closeLink() noexcept;

 private:
  /// The open device; 52 when the link is not open.
  SerialDevice& device();
  /// Waits for the next character at most kReplyCharBound and takes it.
  char takeChar(SerialDevice& line);
  /// Raises 69 or 57 for the receive errors reported since the previous look.
  void checkReceiveErrors(SerialDevice& line);

  SerialPortOpener& opener_;
  Clock& clock_;
  std::unique_ptr<SerialDevice> device_;
  std::string port_;  ///< the port opened last, named in the link's own failures
};

}  // namespace k731
