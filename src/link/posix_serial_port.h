#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_device.h"
#include "platform/unique_fd.h"

namespace k731 {

/// A serial port device of the OS, held exclusively and set to raw 9600 baud 8N1:
/// no flow control, modem-status lines ignored, no translation of any byte; its driver
/// asked to pass each received byte on at once (low latency).
class PosixSerialPort : public SerialDevice {
 public:
  /// Takes over `fd`, already opened, locked and set raw by the opener; `original`
  /// is the setting the device had before, given back at the end. Asks the driver for
  /// low latency; a driver that lacks it or refuses it is no failure.
  PosixSerialPort(UniqueFd fd, std::string path, const termios& original);
  /// Gives the driver its own flags and the device its original setting back and
  /// closes it; never throws.
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  /// 25 when the device has gone away.
  std::size_t bytesWaiting() override;
  std::string readWaiting(std::size_t max) override;
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  /// Waits at most kWriteRoomBound for room in the output queue, then 24.
  void write(std::string_view bytes) override;
  /// Watches the driver's output queue empty, napping about the wire time of what is
  /// left, and calls tcdrain only then: on some drivers tcdrain blocks until the
  /// other side reads. False past the deadline; 25 when the device has gone away.
  bool drainOutput(Clock::TimePoint deadline) override;
  void discardInput() override;
  void setRts(bool on) override;
  void setDtr(bool on) override;
  /// From the driver's error counters; a device without them reports none.
  ReceiveErrors takeReceiveErrors() override;
  /// "low latency granted", or why not: not offered by the driver, refused, not kept.
  std::string lowLatencyNote() const override { return lowLatencyNote_; }

  /// The longest a write waits for room: at 9600 baud a port frees room within
  /// milliseconds, so a queue that stays full means nothing takes the output.
  static constexpr std::chrono::seconds kWriteRoomBound{2};

 private:
  struct ErrorCounts {
    unsigned lineErrors = 0;  ///< framing errors, overruns and breaks
    unsigned overflows = 0;   ///< characters lost for want of room in the receive queue
  };
  std::optional<ErrorCounts> readErrorCounts() const;
  void askForLowLatency() noexcept;
  void giveBackDriverFlags() noexcept;
  void changeModemLine(int line, bool on) noexcept;
  void waitForRoom(Clock::TimePoint deadline);
  bool hasHungUp();

  UniqueFd fd_;
  std::string path_;
  termios original_;
  std::optional<ErrorCounts> seen_;
  /// The driver's settings before the port changed them; empty when it changed none.
  std::optional<serial_struct> driverOriginal_;
  std::string lowLatencyNote_;
};

/// Opens serial port devices by path.
class PosixSerialPortOpener : public SerialPortOpener {
 public:
  /// 68 no such device (or not a serial device), 55 held by another program,
  /// 70 permission denied.
  std::unique_ptr<SerialDevice> open(const std::string& path) override;
};

}  // namespace k731
