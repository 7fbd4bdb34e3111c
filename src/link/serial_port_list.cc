#include "link/serial_port_list.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <tuple>

#include "platform/terminal_safe_text.h"

namespace k731 {

namespace {

// A device name split into the part before its trailing number and that number, so
// ttyS2 sorts before ttyS10. Leading zeros count only to break ties.
struct NameKey {
  std::string_view name;
  std::string_view stem;
  std::string_view digits;

  explicit NameKey(std::string_view device) : name(device) {
    std::size_t end = name.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
    stem = name.substr(0, end);
    digits = name.substr(end);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  }
  bool operator<(const NameKey& other) const {
    return std::tuple(stem, digits.size(), digits, name) <
           std::tuple(other.stem, other.digits.size(), other.digits, other.name);
  }
};

// What the system and the adapter say is shown escaped: an adapter's strings are the
// device's own and may hold control sequences a terminal would obey.
void addField(std::string& line, std::string_view label, const std::string& text) {
  if (text.empty()) return;
  line += "  ";
  line += label;
  line += terminalSafeText(text);
}

}  // namespace

void sortSerialPorts(std::vector<SerialPortInfo>& ports) {
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return NameKey(a.device) < NameKey(b.device);
  });
}

std::string describeSerialPort(const SerialPortInfo& port) {
  std::string line = terminalSafeText(port.device);
  // Right after the device, where the completion looks for it.
  if (port.systemConsole) line += "  (system console)";
  addField(line, "", port.stableName);
  if (port.usb) {
    const UsbAdapter& usb = *port.usb;
    if (!usb.vendorId.empty() || !usb.productId.empty()) {
      addField(line, "usb ", usb.vendorId + ":" + usb.productId);
    }
    addField(line, "vendor ", usb.manufacturer);
    addField(line, "product ", usb.product);
    addField(line, "serial ", usb.serialNumber);
  }
  return line;
}

std::string describeSerialPorts(const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) return "no serial ports found\n";
  std::string listing;
  for (const SerialPortInfo& port : ports) listing += describeSerialPort(port) + "\n";
  return listing;
}

}  // namespace k731
