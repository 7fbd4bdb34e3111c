#include "link/posix_serial_port_list.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/posix_pty.h"

namespace k731 {
namespace {

namespace fs = std::filesystem;

// A sysfs and a /dev of a workstation with a USB adapter (FTDI, by-id link), a CDC ACM
// board, the built-in first port, a second 8250 port without a UART, virtual consoles
// and a legacy pseudo-terminal, laid out with relative links as the kernel has them.
// The device nodes are plain files: the listing must never open them.
class FakeDeviceTree : public ::testing::Test {
 protected:
  FakeDeviceTree() {
    char pattern[] = "/tmp/k731-sysfs-XXXXXX";
    root_ = ::mkdtemp(pattern);
    roots.sysfs = root_ + "/sys";
    roots.dev = root_ + "/dev";
    roots.proc = root_ + "/proc";
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    usbDevice(usb + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A10K3XYZ");
    tty(usb + "/1-2/1-2:1.0/ttyUSB0", "ttyUSB0", "188:0");
    usbDevice(usb + "/1-3", "2341", "0043", "", "Uno", "");
    tty(usb + "/1-3/1-3:1.0", "ttyACM0", "166:0");
    tty("devices/pnp0/00:00/00:00:0/00:00:0.0", "ttyS0", "4:64");
    attribute("devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0/type", "4");
    tty("devices/platform/serial8250", "ttyS1", "4:65");
    attribute("devices/platform/serial8250/tty/ttyS1/type", "0");
    tty("devices/pnp0/00:00/00:00:0/00:00:0.1", "ttyS10", "4:74");
    for (const char* name : {"tty", "tty0", "tty1", "console", "ptmx", "ttyp0"}) {
      virtualTty(name);
    }
    attribute("devices/virtual/mem/null/dev", "1:3");
    sysLink("devices/virtual/mem/null/subsystem", "class/mem");
    for (const char* node : {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "tty1", "ttyp0"}) {
      writeFile(roots.dev + "/" + node, "");
    }
    devLink("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "ttyUSB0");
  }
  ~FakeDeviceTree() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  void attribute(const std::string& path, const std::string& text) {
    writeFile(roots.sysfs + "/" + path, text + "\n");
  }
  // A link at `from` to `to` (both under the root), relative as the kernel makes them.
  static void relativeLink(const fs::path& from, const fs::path& to) {
    fs::create_directories(from.parent_path());
    fs::create_directories(to);
    fs::create_symlink(fs::relative(to, from.parent_path()), from);
  }
  void sysLink(const std::string& from, const std::string& to) {
    relativeLink(roots.sysfs + "/" + from, roots.sysfs + "/" + to);
  }
  void devLink(const std::string& from, const std::string& node) {
    fs::path link = roots.dev + "/" + from;
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::relative(roots.dev + "/" + node, link.parent_path()), link);
  }
  void usbDevice(const std::string& path, const std::string& vendorId,
                 const std::string& productId, const std::string& manufacturer,
                 const std::string& product, const std::string& serial) {
    attribute(path + "/idVendor", vendorId);
    attribute(path + "/idProduct", productId);
    if (!manufacturer.empty()) attribute(path + "/manufacturer", manufacturer);
    if (!product.empty()) attribute(path + "/product", product);
    if (!serial.empty()) attribute(path + "/serial", serial);
  }
  // The tty `name` of the device at `device`: its class directory under the device,
  // the device link back, the class and device-number links to it.
  void tty(const std::string& device, const std::string& name, const std::string& number) {
    const std::string dir = device + "/tty/" + name;
    attribute(dir + "/dev", number);
    sysLink(dir + "/device", device);
    ttyLinks(dir, name, number);
  }
  void virtualTty(const std::string& name) {
    const std::string dir = "devices/virtual/tty/" + name;
    attribute(dir + "/dev", "0:0");
    ttyLinks(dir, name, "");
  }
  void ttyLinks(const std::string& dir, const std::string& name, const std::string& number) {
    sysLink(dir + "/subsystem", "class/tty");
    sysLink("class/tty/" + name, dir);
    if (!number.empty()) sysLink("dev/char/" + number, dir);
  }
  // Points the device-number entry of /dev/null (1:3) at `dir`.
  void claimNullIs(const std::string& dir) {
    fs::remove(roots.sysfs + "/dev/char/1:3");
    sysLink("dev/char/1:3", dir);
  }

  std::string root_;
  DeviceRoots roots;
};

TEST_F(FakeDeviceTree, ListsThePortsOnHardwareWithWhatTheirAdaptersTell) {
  const std::vector<SerialPortInfo> ports = listSerialPorts(roots);
  std::vector<std::string> lines;
  for (const SerialPortInfo& port : ports) lines.push_back(describeSerialPort(port));
  const std::string dev = roots.dev;
  // Not listed: ttyS1 (no UART answered), the consoles, /dev/tty, ptmx, the pty ttyp0.
  EXPECT_EQ(std::vector<std::string>({
                dev + "/ttyACM0  usb 2341:0043  product Uno",
                dev + "/ttyS0",
                dev + "/ttyS10",
                dev + "/ttyUSB0  " + dev +
                    "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0  usb 0403:6001"
                    "  vendor FTDI  product FT232R USB UART  serial A10K3XYZ",
            }),
            lines);
  ASSERT_EQ(4u, ports.size());
  EXPECT_FALSE(ports[1].usb.has_value()) << "a built-in port is no USB adapter";
}

// Two by-id names can lead to one tty (an adapter udev names by two of its
// descriptions, or a link a replug left behind). The one shown is the first in name
// order, so every listing shows the same one, whatever order the directory gives; the
// names are made in an order that is neither.
TEST_F(FakeDeviceTree, OfSeveralStableNamesForOnePortTheFirstInOrderIsShown) {
  for (const char* name : {"usb-Arduino_C-if00", "usb-Arduino_A-if00", "usb-Arduino_D-if00",
                           "usb-Arduino_B-if00"}) {
    devLink(std::string("serial/by-id/") + name, "ttyACM0");
  }
  const std::vector<SerialPortInfo> ports = listSerialPorts(roots);
  ASSERT_EQ(4u, ports.size());
  EXPECT_EQ(roots.dev + "/ttyACM0", ports[0].device);
  EXPECT_EQ(roots.dev + "/serial/by-id/usb-Arduino_A-if00", ports[0].stableName);
}

TEST_F(FakeDeviceTree, ListingNeverOpensADeviceNode) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, roots.dev.c_str(), IN_OPEN | IN_ACCESS), 0);
  EXPECT_EQ(4u, listSerialPorts(roots).size());
  attribute("devices/virtual/tty/console/active", "ttyS0");
  for (const char* path : {"/ttyUSB0", "/ttyS0", "/ttyS1", "/ttyp0", "/nowhere"}) {
    serialPortProblem(roots.dev + path, roots);
    isSystemConsole(roots.dev + path, roots);
  }
  alignas(inotify_event) char events[4096];
  std::vector<std::string> opened;
  const ssize_t got = ::read(watch, events, sizeof events);
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0) opened.emplace_back(event->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_EQ(std::vector<std::string>(), opened);
  ::close(watch);
}

// The kernel names its consoles in sysfs (tty0 for the virtual console in front) and in
// /proc/consoles; the listing marks a port either names and leaves the others.
TEST_F(FakeDeviceTree, TheListingMarksThePortsTheKernelWritesItsConsoleTo) {
  struct Case {
    const char* what;
    std::string active;        ///< class/tty/console/active; empty: none
    std::string procConsoles;  ///< /proc/consoles; empty: none
    std::vector<std::string> marked;
  };
  const std::string dev = roots.dev;
  const Case cases[] = {
      {"no console file at all", "", "", {}},
      {"a virtual console only", "tty0", "tty1 -WU (EC p  ) 4:1\n", {}},
      {"the first port, by sysfs", "tty0 ttyS0", "", {dev + "/ttyS0"}},
      {"an adapter, by /proc/consoles", "", "ttyUSB0 -W- (EC p a) 188:0\n", {dev + "/ttyUSB0"}},
      {"both, each by one source", "ttyS10",
       "tty0 -WU (E  p  ) 4:1\nttyS0 -W- (EC p a) 4:64\n", {dev + "/ttyS0", dev + "/ttyS10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(roots.sysfs + "/devices/virtual/tty/console/active");
    fs::remove(roots.proc + "/consoles");
    if (!c.active.empty()) attribute("devices/virtual/tty/console/active", c.active);
    if (!c.procConsoles.empty()) writeFile(roots.proc + "/consoles", c.procConsoles);
    std::vector<std::string> marked;
    for (const SerialPortInfo& port : listSerialPorts(roots)) {
      if (port.systemConsole) marked.push_back(port.device);
    }
    EXPECT_EQ(c.marked, marked);
  }
  writeFile(roots.proc + "/consoles", "ttyS0 -W- (EC p a) 4:64\n");
  EXPECT_EQ(dev + "/ttyS0  (system console)", describeSerialPort(listSerialPorts(roots)[1]));
}

// Whether a path is the console is told by the device number stat gives: a
// pseudo-terminal stands for the console port here, through a link too, as the
// tty0 of sysfs (the virtual console in front) or as a line of /proc/consoles.
TEST_F(FakeDeviceTree, APathIsTheConsoleWhenItsDeviceNumberIsAnActiveConsoles) {
  TestPseudoTerminal pty;
  struct stat status {};
  ASSERT_EQ(0, ::stat(pty.slavePath().c_str(), &status));
  const std::string number =
      std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  fs::create_directories(roots.dev + "/serial/by-path");
  const std::string link = roots.dev + "/serial/by-path/console-port";
  fs::create_symlink(pty.slavePath(), link);
  writeFile(root_ + "/outside/dev", number + "\n");
  struct Case {
    const char* what;
    std::string active;        ///< class/tty/console/active; empty: none
    std::string frontConsole;  ///< the device number of tty1, the virtual console in front
    std::string procConsoles;  ///< /proc/consoles; empty: none
    bool console;
  };
  const Case cases[] = {
      {"no console file at all", "", "0:0", "", false},
      {"another port is the console", "ttyS0", number, "ttyS0 -W- (EC p a) 4:64\n", false},
      {"tty0 shows the virtual console in front, this one", "tty0", number, "", true},
      {"a virtual console behind is none", "tty1", "4:1", "", false},
      {"/proc/consoles names it", "ttyS0", "0:0", "pts -W- (EC p a) " + number + "\n", true},
      {"a name that leads out of class/tty is passed over", "../../../outside", number, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(roots.sysfs + "/devices/virtual/tty/console/active");
    fs::remove(roots.proc + "/consoles");
    if (!c.active.empty()) attribute("devices/virtual/tty/console/active", c.active);
    attribute("devices/virtual/tty/tty0/active", "tty1");
    attribute("devices/virtual/tty/tty1/dev", c.frontConsole);
    if (!c.procConsoles.empty()) writeFile(roots.proc + "/consoles", c.procConsoles);
    EXPECT_EQ(c.console, isSystemConsole(pty.slavePath(), roots));
    EXPECT_EQ(c.console, isSystemConsole(link, roots)) << "through a link";
  }
  fs::remove(roots.proc + "/consoles");
  attribute("devices/virtual/tty/console/active", "tty0");
  attribute("devices/virtual/tty/tty0/active", "../../../outside");
  EXPECT_FALSE(isSystemConsole(pty.slavePath(), roots)) << "tty0 naming a path out of class/tty";
  EXPECT_FALSE(isSystemConsole(root_ + "/nowhere", roots));
  EXPECT_FALSE(isSystemConsole(roots.dev + "/ttyS0", roots)) << "a plain file has no device number";
}

TEST_F(FakeDeviceTree, AWorkstationWithoutSysfsHasNoPorts) {
  roots.sysfs = root_ + "/no-sys";
  EXPECT_TRUE(listSerialPorts(roots).empty());
}

// The device tables decide what a character device is: /dev/null (1:3) passes only
// where sysfs says 1:3 is a serial port on hardware.
TEST_F(FakeDeviceTree, ACharacterDeviceIsASerialPortWhenSysfsSaysSo) {
  struct Case {
    const char* nullIs;  ///< the sysfs directory 1:3 points at
    std::string problem;
  };
  const Case cases[] = {
      {"devices/virtual/mem/null", "character device 1:3 is not a serial port"},
      {"devices/virtual/tty/tty1", "character device 1:3 is not a serial port"},  // a console
      {"devices/platform/serial8250/tty/ttyS1", "serial port 1:3 has no hardware behind it"},
      {"devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nullIs);
    claimNullIs(c.nullIs);
    EXPECT_EQ(c.problem, serialPortProblem("/dev/null", roots));
  }
  fs::remove(roots.sysfs + "/dev/char/1:3");
  EXPECT_EQ("character device 1:3 is not a serial port", serialPortProblem("/dev/null", roots))
      << "a device number sysfs does not know";
  roots.sysfs = root_ + "/no-sys";
  EXPECT_EQ("", serialPortProblem("/dev/null", roots)) << "without device tables the open tells";
}

TEST_F(FakeDeviceTree, WhatIsNoDeviceIsToldFromStat) {
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {root_ + "/nowhere", "no such file or directory"},
      {root_, "a directory, not a serial device"},
      {roots.dev + "/ttyUSB0", "a regular file, not a serial device"},
      {roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0",
       "a regular file, not a serial device"},  // a link is judged by what it names
      {fifo, "not a character device, so not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.problem, serialPortProblem(c.path, roots));
  }
}

// A pseudo-terminal has no sysfs entry of its own, yet the tests and the demo run the
// loader on one.
TEST(SerialPortProblemTest, APseudoTerminalPassesAndDevNullDoesNotOnThisWorkstation) {
  TestPseudoTerminal pty;
  const std::string slave = pty.slavePath();
  EXPECT_EQ("", serialPortProblem(slave));
  EXPECT_EQ("", serialPortProblem(slave, DeviceRoots{"/no-sys", "/no-dev"}));
  EXPECT_EQ("character device 1:3 is not a serial port", serialPortProblem("/dev/null"));
  EXPECT_EQ("character device 5:0 is not a serial port", serialPortProblem("/dev/tty"))
      << "the controlling terminal is a tty, but no serial port";
}

}  // namespace
}  // namespace k731
