#pragma once
// The serial ports as Linux shows them in sysfs and /dev, read without opening a port.
// The roots are parameters so the tests can run on a tree of their own.

#include <set>
#include <string>
#include <vector>

#include "link/serial_port_list.h"

namespace k731 {

/// Where the kernel shows its devices and its consoles.
struct DeviceRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
};

/// The device numbers ("major:minor") of the kernel's active consoles: the ttys that
/// sysfs class/tty/console/active names (tty0 standing for the virtual console in front,
/// which class/tty/tty0/active names), each by its sysfs dev attribute, and those that
/// /proc/consoles lists. Reads text files only; empty where neither is there.
std::set<std::string> systemConsoleDevices(const DeviceRoots& roots);

/// True when `path` names one of those consoles, judged by the device number stat gives
/// (through any link), never by opening it.
bool isSystemConsole(const std::string& path, const DeviceRoots& roots);

/// The ttys of sysfs class tty that sit on hardware of their own, sorted: the device
/// under `dev`, its /dev/serial/by-id link, whether it is a system console, and for a
/// USB adapter what the adapter's USB device tells. Reads attribute files and links only.
std::vector<SerialPortInfo> listSerialPorts(const DeviceRoots& roots);

/// Why `path` cannot be a serial port, from stat and the sysfs entry of its device
/// number; empty for a port the listing shows and for a pseudo-terminal. Where sysfs
/// has no device table, any character device passes and the opening tells.
std::string serialPortProblem(const std::string& path, const DeviceRoots& roots);

}  // namespace k731
