#include "link/windows_serial_port.h"

#include <algorithm>
#include <utility>

#include "link/windows_comm_settings.h"
#include "platform/operation_error.h"
#include "platform/windows_errors.h"
#include "platform/windows_os_wait.h"

namespace k731 {

namespace {

constexpr int kBaudRate = 9600;
/// Start bit, eight data bits, stop bit.
constexpr int kBitsPerCharacter = 10;
constexpr auto kCharacterTime = std::chrono::microseconds(1'000'000 * kBitsPerCharacter / kBaudRate);
constexpr auto kShortestDrainNap = std::chrono::milliseconds(1);
constexpr DWORD kReadChunk = 4096;
constexpr DWORD kQueueBytes = 4096;

OperationError notASerialPort(const std::string& name, DWORD code) {
  return OperationError(error_number::kDeviceUnavailable,
                        withWindowsMessage(name + ": not a serial port", code));
}

// The port as the driver had it, for the close; a device that has no serial state
// (a disk file, a printer, a port name masked wine holds without a device) is no port.
DCB currentState(HANDLE port, const std::string& name) {
  DCB state{};
  state.DCBlength = sizeof state;
  if (!GetCommState(port, &state)) {
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER) {
      throw notASerialPort(name, code);
    }
    throw windowsPortError(code, name);
  }
  return state;
}

// SetCommState may take part of a setting and still succeed, so what reads back counts.
void setLinkSettings(HANDLE port, const std::string& name, DCB settings) {
  applyLinkSettings(settings);
  if (!SetCommState(port, &settings)) throw notASerialPort(name, GetLastError());
  if (!holdsLinkSettings(currentState(port, name))) {
    throw OperationError(error_number::kDeviceUnavailable,
                         name + ": the port does not take 9600 baud 8N1 without flow control");
  }
}

}  // namespace

std::unique_ptr<SerialDevice> WindowsSerialPortOpener::open(const std::string& name) {
  // No sharing: a port another program holds answers with access denied (55).
  const HANDLE port = CreateFileA(portDevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) throw windowsPortOpenError(GetLastError(), name);
  try {
    if (GetFileType(port) == FILE_TYPE_DISK) throw notASerialPort(name, ERROR_INVALID_FUNCTION);
    const DCB original = currentState(port, name);
    setLinkSettings(port, name, original);
    // Queues beyond the link's 512 characters, where the driver lets the program say.
    SetupComm(port, kQueueBytes, kQueueBytes);
    return std::make_unique<WindowsSerialPort>(port, name, original);
  } catch (...) {
    CloseHandle(port);
    throw;
  }
}

WindowsSerialPort::WindowsSerialPort(HANDLE port, std::string name, const DCB& original)
    : port_(port), name_(std::move(name)), original_(original) {
  // Writes wait for room no longer than the bound (plus the wire time of what they send).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutMultiplier = 2 * static_cast<DWORD>(kCharacterTime.count() / 1000 + 1);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kWriteRoomBound).count());
  // On failure the opener closes the port: this object never was.
  if (!SetCommTimeouts(port_, &timeouts)) throw windowsPortError(GetLastError(), name_);
  readTimeoutMs_ = 0;
  lookAtPort();
  errorsSeen_ = 0;  // errors from before the open belong to nobody
}

WindowsSerialPort::~WindowsSerialPort() {
  SetCommState(port_, &original_);
  CloseHandle(port_);
}

COMSTAT WindowsSerialPort::lookAtPort() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port_, &errors, &status)) throw windowsPortError(GetLastError(), name_);
  errorsSeen_ |= errors;
  return status;
}

std::size_t WindowsSerialPort::bytesWaiting() {
  return lookAtPort().cbInQue + (lookAhead_ ? 1 : 0);
}

// MAXDWORD, 0, 0: a read returns at once with what has arrived. MAXDWORD, MAXDWORD, T:
// a read returns as soon as a byte is there, or with none after T.
void WindowsSerialPort::setReadTimeout(DWORD totalMs) {
  if (readTimeoutMs_ == totalMs) return;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port_, &timeouts)) throw windowsPortError(GetLastError(), name_);
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = totalMs == 0 ? 0 : MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = totalMs;
  if (!SetCommTimeouts(port_, &timeouts)) throw windowsPortError(GetLastError(), name_);
  readTimeoutMs_ = totalMs;
}

std::string WindowsSerialPort::readWaiting(std::size_t max) {
  std::string bytes;
  if (max == 0) return bytes;
  if (lookAhead_) bytes += *std::exchange(lookAhead_, std::nullopt);
  if (bytes.size() == max) return bytes;
  setReadTimeout(0);
  std::string more(std::min<std::size_t>(max - bytes.size(), kReadChunk), '\0');
  DWORD got = 0;
  if (!ReadFile(port_, more.data(), static_cast<DWORD>(more.size()), &got, nullptr)) {
    throw windowsPortError(GetLastError(), name_);
  }
  bytes.append(more.data(), got);
  return bytes;
}

bool WindowsSerialPort::waitForInput(std::optional<Clock::TimePoint> deadline) {
  for (;;) {
    if (lookAhead_ || lookAtPort().cbInQue > 0) return true;
    checkEndRequest();
    const auto sliceEnd = std::chrono::steady_clock::now() + kWaitSlice;
    const Clock::TimePoint until = deadline ? std::min(*deadline, sliceEnd) : sliceEnd;
    const DWORD waitMs = millisecondsUntil(until);
    if (waitMs == 0) return false;  // the deadline has passed
    setReadTimeout(waitMs);
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(port_, &byte, 1, &got, nullptr)) throw windowsPortError(GetLastError(), name_);
    if (got == 1) {
      lookAhead_ = byte;
      return true;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
  }
}

void WindowsSerialPort::write(std::string_view bytes) {
  while (!bytes.empty()) {
    checkEndRequest();
    DWORD written = 0;
    if (!WriteFile(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      throw windowsPortError(GetLastError(), name_);
    }
    // The write timeout passed with bytes left: nothing takes the output.
    if (written == 0) {
      throw OperationError(error_number::kDeviceTimeout, name_ + ": the output queue stays full");
    }
    bytes.remove_prefix(written);
  }
}

bool WindowsSerialPort::drainOutput(Clock::TimePoint deadline) {
  for (;;) {
    const DWORD queued = lookAtPort().cbOutQue;
    if (queued == 0) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Nap about as long as the queued characters take on the wire, then look again.
    const Clock::Duration nap = std::max<Clock::Duration>(kShortestDrainNap, queued * kCharacterTime);
    waitForHandles({}, std::min(now + nap, deadline));
  }
  // With the queue empty this waits only for the last character in the UART.
  if (!FlushFileBuffers(port_)) throw windowsPortError(GetLastError(), name_);
  return true;
}

void WindowsSerialPort::discardInput() {
  if (!PurgeComm(port_, PURGE_RXCLEAR | PURGE_RXABORT)) throw windowsPortError(GetLastError(), name_);
  lookAhead_.reset();
  // Errors that came with the discarded characters went with them.
  lookAtPort();
  errorsSeen_ = 0;
}

void WindowsSerialPort::changeModemLine(DWORD function) noexcept {
  // Wine's ports on pseudo-terminals have no modem lines (ERROR_NOT_SUPPORTED); a line
  // that cannot change is no reason to stop talking to the controller.
  EscapeCommFunction(port_, function);
}

void WindowsSerialPort::setRts(bool on) { changeModemLine(on ? SETRTS : CLRRTS); }

void WindowsSerialPort::setDtr(bool on) { changeModemLine(on ? SETDTR : CLRDTR); }

ReceiveErrors WindowsSerialPort::takeReceiveErrors() {
  lookAtPort();
  const ReceiveErrors errors = receiveErrorsOf(std::exchange(errorsSeen_, 0));
  return errors;
}

}  // namespace k731
