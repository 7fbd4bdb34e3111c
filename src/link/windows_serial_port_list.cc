// The COM ports as Windows lists them in the registry, read without opening a port.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port_list.h"
#include "link/windows_comm_settings.h"

namespace k731 {

namespace {

// Every serial port driver enters its ports here while they are present (a USB
// adapter only while plugged in): the value is the port's name, COM3.
constexpr const char* kDeviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The names of the ports present; nullopt when the registry cannot be read. A
// workstation without any serial port has no such key at all.
std::optional<std::vector<std::string>> registeredPorts() {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeviceMap, 0, KEY_QUERY_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
  if (opened != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::string> ports;
  for (DWORD index = 0;; ++index) {
    char valueName[256];
    DWORD nameLength = sizeof valueName;
    BYTE data[256];
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LSTATUS status = RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string port(reinterpret_cast<const char*>(data), dataLength);
    while (!port.empty() && port.back() == '\0') port.pop_back();
    if (!port.empty()) ports.push_back(port);
  }
  RegCloseKey(key);
  return ports;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string firstSerialPort() { return "COM1"; }

std::vector<SerialPortInfo> workstationSerialPorts() {
  std::vector<SerialPortInfo> ports;
  for (const std::string& name : registeredPorts().value_or(std::vector<std::string>{})) {
    ports.push_back(SerialPortInfo{name, "", std::nullopt});
  }
  sortSerialPorts(ports);
  return ports;
}

// The Windows console is no COM port: a COM port is never the system console.
bool isSystemConsole(const std::string&) { return false; }

std::string serialPortProblem(const std::string& path) {
  const std::optional<std::vector<std::string>> ports = registeredPorts();
  // Where the registry cannot be read, the opening tells.
  if (!ports) return {};
  const std::string_view name = portName(path);
  for (const std::string& port : *ports) {
    if (sameName(port, name)) return {};
  }
  return "no such serial port (the ports are named COM1, COM7, \\\\.\\COM12)";
}

}  // namespace k731
