#pragma once
// The serial ports of the workstation as the operator chooses among them, and the test
// that a named port can be one. Both only look at what the OS tells about its devices:
// no port is ever opened, so listing cannot disturb a port another program is using
// (on many workstations the first serial port is the system console).

#include <optional>
#include <string>
#include <vector>

namespace k731 {

/// What a USB serial adapter tells about itself. Texts the adapter does not give are empty.
struct UsbAdapter {
  std::string vendorId;   ///< four hex digits, as the adapter reports them
  std::string productId;  ///< four hex digits
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

/// One serial port of the workstation.
struct SerialPortInfo {
  std::string device;      ///< the device path the loader opens, e.g. /dev/ttyUSB0
  std::string stableName;  ///< a name that survives replugging (/dev/serial/by-id/...); may be empty
  std::optional<UsbAdapter> usb;
  bool systemConsole = false;  ///< the kernel writes its console here: never the loader's port
};

/// Puts ports in the order an operator reads them: by name, numbers by value
/// (ttyS2 before ttyS10).
void sortSerialPorts(std::vector<SerialPortInfo>& ports);

/// One line, without a line end: the device, "(system console)" for the console, the
/// stable name, then for an adapter
/// "usb VVVV:PPPP", "vendor ...", "product ...", "serial ...", fields two blanks apart.
std::string describeSerialPort(const SerialPortInfo& port);

/// The listing --list-ports prints: one line per port, each ending with a line end, or
/// "no serial ports found" on a line of its own.
std::string describeSerialPorts(const std::vector<SerialPortInfo>& ports);

/// The port the loader opens without --port: the workstation's first serial port
/// (/dev/ttyS0; COM1 on Windows).
std::string firstSerialPort();

/// The serial ports the OS knows now, sorted. Never opens a port; a workstation whose
/// device tables cannot be read has none.
std::vector<SerialPortInfo> workstationSerialPorts();

/// True when `path` is a port the kernel writes its system console to (a server's or a
/// virtual machine's first serial port), told without opening it: frames sent there
/// would reach the console and the loader must not open it. Always false on Windows.
bool isSystemConsole(const std::string& path);

/// Why `path` cannot be a serial port, told without opening it ("a directory, not a
/// serial device"); empty when it is a serial port or a pseudo-terminal.
std::string serialPortProblem(const std::string& path);

}  // namespace k731
