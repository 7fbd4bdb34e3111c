#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace k731 {

/// Receive errors the driver reported since the previous look.
struct ReceiveErrors {
  bool lineError = false;  ///< overrun, framing error or break
  bool overflow = false;   ///< a character lost because the receive queue was full
};

/// An open serial port as the OS offers it, set to raw 9600 baud 8N1 without flow
/// control by whoever opened it. Narrow on purpose: the link's logic is tested on a
/// fake, and the real device through a pseudo-terminal.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  /// Bytes received and not yet read. Never waits.
  virtual std::size_t bytesWaiting() = 0;
  /// Up to `max` of the bytes waiting now, without blocking; empty when none wait.
  /// Throws OperationError 25 when the device has gone away (hang-up, EIO).
  virtual std::string readWaiting(std::size_t max) = 0;
  /// Blocks in poll until input waits or `deadline` passes; none waits without limit.
  /// True when input waits. Throws OperationError 25 when the device has gone away.
  virtual bool waitForInput(std::optional<Clock::TimePoint> deadline) = 0;
  /// Queues the bytes for transmission; blocks only while the output queue is full.
  virtual void write(std::string_view bytes) = 0;
  /// Waits until every written byte has left the port, at most until `deadline`.
  /// False when the deadline came first (nothing reads the line).
  virtual bool drainOutput(Clock::TimePoint deadline) = 0;
  /// Drops everything the driver holds in its receive queue.
  virtual void discardInput() = 0;
  /// Modem-control outputs. A device without them (a pseudo-terminal) ignores the call.
  virtual void setRts(bool on) = 0;
  virtual void setDtr(bool on) = 0;
  /// The receive errors since the previous call; the report is cleared.
  virtual ReceiveErrors takeReceiveErrors() = 0;
  /// Whether the driver passes each received byte on at once (low latency), as it
  /// answered at the open, in words for the trace; empty for a device without the
  /// setting. Without it a USB adapter holds received bytes up to its latency timer.
  virtual std::string lowLatencyNote() const { return {}; }
  /// A remark on the traffic from the protocol above (why a reply was not taken).
  /// The port has nowhere to put it; a tracing device writes it to the trace.
  virtual void note(std::string_view /*what*/) {}
};

/// Opens serial ports by path.
class SerialPortOpener {
 public:
  virtual ~SerialPortOpener() = default;
  /// Opens `path` exclusively in raw 9600 baud 8N1, no flow control, modem-status
  /// lines ignored. Throws OperationError: 68 no such device, 55 held by another
  /// program, 70 permission denied.
  virtual std::unique_ptr<SerialDevice> open(const std::string& path) = 0;
};

}  // namespace k731
