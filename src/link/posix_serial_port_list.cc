#include "link/posix_serial_port_list.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "link/controller_link.h"

namespace k731 {

namespace {

namespace fs = std::filesystem;

/// The first line of a sysfs attribute, without its line end; nullopt when it is absent.
std::optional<std::string> readAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

enum class TtyKind { kOther, kPortWithoutHardware, kSerialPort };

// The kernel gives a tty a device of its own only when hardware stands behind it: virtual
// consoles, /dev/tty, /dev/console and pseudo-terminals have none. The serial core
// registers its ports whether or not a UART answers (the 8250 driver makes ttyS0 to
// ttyS3 on every PC); a port where none answered reports type 0.
TtyKind kindOfTty(const fs::path& ttyDirectory) {
  std::error_code ignored;
  if (!fs::is_directory(ttyDirectory / "device", ignored)) return TtyKind::kOther;
  if (readAttribute(ttyDirectory / "type") == "0") return TtyKind::kPortWithoutHardware;
  return TtyKind::kSerialPort;
}

// The nearest USB device above the port: a USB serial port sits on an interface of
// its adapter (ttyUSB one level further down than ttyACM).
std::optional<UsbAdapter> usbAdapterOf(const fs::path& ttyDirectory, const fs::path& sysfs) {
  std::error_code ec;
  fs::path device = fs::canonical(ttyDirectory / "device", ec);
  const fs::path top = fs::canonical(sysfs, ec);
  if (device.empty() || top.empty()) return std::nullopt;
  for (; device != top && device.has_relative_path(); device = device.parent_path()) {
    std::optional<std::string> vendorId = readAttribute(device / "idVendor");
    if (!vendorId) continue;
    auto text = [&](const char* name) { return readAttribute(device / name).value_or(""); };
    return UsbAdapter{*vendorId, text("idProduct"), text("manufacturer"), text("product"),
                      text("serial")};
  }
  return std::nullopt;
}

// udev's stable names, by the tty they point at; the first name in order wins.
std::map<std::string, std::string> stableNames(const fs::path& dev) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  const fs::path byId = dev / "serial" / "by-id";
  std::vector<fs::path> links;
  for (const fs::directory_entry& entry : fs::directory_iterator(byId, ec)) {
    links.push_back(entry.path());
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    names.emplace(target.filename().string(), link.string());
  }
  return names;
}

bool isPseudoTerminal(dev_t device) {
  const unsigned majorNumber = major(device);
  return majorNumber >= UNIX98_PTY_SLAVE_MAJOR &&
         majorNumber < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

std::string deviceNumberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string problemOfDevice(dev_t device, const DeviceRoots& roots) {
  if (isPseudoTerminal(device)) return {};
  std::error_code ec;
  const fs::path table = fs::path(roots.sysfs) / "dev" / "char";
  if (!fs::is_directory(table, ec)) return {};
  const std::string number = deviceNumberText(device);
  const fs::path entry = table / number;
  const bool isTty = fs::canonical(entry / "subsystem", ec).filename() == "tty";
  switch (isTty ? kindOfTty(entry) : TtyKind::kOther) {
    case TtyKind::kSerialPort: return {};
    case TtyKind::kPortWithoutHardware:
      return "serial port " + number + " has no hardware behind it";
    case TtyKind::kOther: break;
  }
  return "character device " + number + " is not a serial port";
}

// The words of a one-line sysfs attribute ("tty0 ttyS0"); none when it is absent.
std::vector<std::string> wordsOf(const fs::path& file) {
  std::istringstream line(readAttribute(file).value_or(""));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return words;
}

// A name from an attribute is a name in class/tty, never a path out of it.
bool isTtyName(const std::string& name) {
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// The ttys the kernel writes its console to, by name. tty0 is whichever virtual console
// is in front, and its own active attribute names that one.
std::vector<std::string> activeConsoleNames(const fs::path& classTty) {
  std::vector<std::string> names;
  for (const std::string& name : wordsOf(classTty / "console" / "active")) {
    if (!isTtyName(name)) continue;
    names.push_back(name);
    for (const std::string& shown : wordsOf(classTty / name / "active")) {
      if (isTtyName(shown)) names.push_back(shown);
    }
  }
  return names;
}

// The device numbers /proc/consoles gives, each line's last field ("4:64"), already
// resolved by the kernel as tty0 is.
void addProcConsoles(const fs::path& file, std::set<std::string>& devices) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string last;
    for (std::string field; fields >> field;) last = field;
    if (last.find(':') != std::string::npos) devices.insert(last);
  }
}

}  // namespace

std::set<std::string> systemConsoleDevices(const DeviceRoots& roots) {
  const fs::path classTty = fs::path(roots.sysfs) / "class" / "tty";
  std::set<std::string> devices;
  for (const std::string& name : activeConsoleNames(classTty)) {
    if (std::optional<std::string> number = readAttribute(classTty / name / "dev")) {
      devices.insert(*number);
    }
  }
  addProcConsoles(fs::path(roots.proc) / "consoles", devices);
  return devices;
}

bool isSystemConsole(const std::string& path, const DeviceRoots& roots) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  return systemConsoleDevices(roots).count(deviceNumberText(status.st_rdev)) != 0;
}

std::vector<SerialPortInfo> listSerialPorts(const DeviceRoots& roots) {
  std::vector<SerialPortInfo> ports;
  const std::map<std::string, std::string> names = stableNames(roots.dev);
  const std::set<std::string> consoles = systemConsoleDevices(roots);
  std::error_code ec;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(roots.sysfs) / "class" / "tty", ec)) {
    if (kindOfTty(entry.path()) != TtyKind::kSerialPort) continue;
    const std::string name = entry.path().filename().string();
    SerialPortInfo port;
    port.device = (fs::path(roots.dev) / name).string();
    if (auto found = names.find(name); found != names.end()) port.stableName = found->second;
    port.usb = usbAdapterOf(entry.path(), roots.sysfs);
    port.systemConsole = consoles.count(readAttribute(entry.path() / "dev").value_or("")) != 0;
    ports.push_back(std::move(port));
  }
  sortSerialPorts(ports);
  return ports;
}

std::string serialPortProblem(const std::string& path, const DeviceRoots& roots) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? "no such file or directory" : std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) return "a directory, not a serial device";
  if (S_ISREG(status.st_mode)) return "a regular file, not a serial device";
  if (!S_ISCHR(status.st_mode)) return "not a character device, so not a serial device";
  return problemOfDevice(status.st_rdev, roots);
}

std::string firstSerialPort() { return LinkSettings::kFirstSerialPort; }

std::vector<SerialPortInfo> workstationSerialPorts() { return listSerialPorts(DeviceRoots{}); }

std::string serialPortProblem(const std::string& path) {
  return serialPortProblem(path, DeviceRoots{});
}

bool isSystemConsole(const std::string& path) { return isSystemConsole(path, DeviceRoots{}); }

}  // namespace k731
