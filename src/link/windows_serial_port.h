#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/serial_device.h"

namespace k731 {

/// A COM port of Windows, opened without sharing and set to the link's settings.
/// Non-overlapped, which the Windows drivers and masked wine run alike: every wait for input
/// is a one-byte ReadFile bounded by the remaining time, whose byte is kept as a
/// look-ahead until it is read, and no wait lasts longer than kWaitSlice at a time,
/// so an end of the run asked for (Ctrl-C) is seen within that.
class WindowsSerialPort : public SerialDevice {
 public:
  /// Takes over `port`, opened and set by the opener; `original` is the setting the
  /// port had before, given back at the end.
  WindowsSerialPort(HANDLE port, std::string name, const DCB& original);
  /// Gives the port its original setting back and closes it; never throws.
  ~WindowsSerialPort() override;
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  /// 25 when the port has gone away (the adapter unplugged).
  std::size_t bytesWaiting() override;
  std::string readWaiting(std::size_t max) override;
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  /// 24 when the driver takes no byte within kWriteRoomBound.
  void write(std::string_view bytes) override;
  /// Watches the driver's output queue empty, then FlushFileBuffers waits for the last
  /// character in the UART. False past the deadline.
  bool drainOutput(Clock::TimePoint deadline) override;
  void discardInput() override;
  /// A port without modem lines (wine's stand-in for a pty) takes it as no failure.
  void setRts(bool on) override;
  void setDtr(bool on) override;
  ReceiveErrors takeReceiveErrors() override;

  /// The longest a write waits for the driver to take the bytes.
  static constexpr std::chrono::seconds kWriteRoomBound{2};
  /// The longest one ReadFile waits, so the end of a run is never kept waiting longer.
  static constexpr std::chrono::milliseconds kWaitSlice{100};

 private:
  /// ClearCommError: the bytes in the driver's receive queue and output queue; the
  /// errors it reports are kept until takeReceiveErrors.
  COMSTAT lookAtPort();
  void setReadTimeout(DWORD totalMs);
  void changeModemLine(DWORD function) noexcept;

  HANDLE port_;
  std::string name_;
  DCB original_;
  std::optional<char> lookAhead_;  ///< a byte a wait has read and nobody has taken
  DWORD errorsSeen_ = 0;           ///< the error bits since the last takeReceiveErrors
  std::optional<DWORD> readTimeoutMs_;  ///< the read timeout set now; 0: return at once
};

/// Opens COM ports by name: "COM7", or "\\.\COM12" as Windows names its ports from 10 on.
class WindowsSerialPortOpener : public SerialPortOpener {
 public:
  /// 68 no such port (or one that is no serial port), 55 held by another program.
  std::unique_ptr<SerialDevice> open(const std::string& name) override;
};

}  // namespace k731
