#pragma once
// The serial ports as Linux shows them in sysfs and /dev, read without opening a port.
// The roots are parameters so the tests can run on a tree of their own.

#include <string>
#include <vector>

#include "link/serial_port_list.h"

namespace k731 {

/// Where the kernel shows its devices.
struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
};

/// The ttys of sysfs class tty that sit on hardware of their own, sorted: the device
/// under `dev`, its /dev/serial/by-id link, and for a USB adapter what the adapter's
/// USB device tells. Reads attribute files and links only.
std::vector<SerialPortInfo> listSerialPorts(const DeviceRoots& roots);

/// Why `path` cannot be a serial port, from stat and the sysfs entry of its device
/// number; empty for a port the listing shows and for a pseudo-terminal. Where sysfs
/// has no device table, any character device passes and the opening tells.
std::string serialPortProblem(const std::string& path, const DeviceRoots& roots);

}  // namespace k731
