#include "link/serial_port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k731 {
namespace {

TEST(SerialPortListTest, PortsSortByNameWithNumbersByValue) {
  std::vector<SerialPortInfo> ports;
  for (const char* device : {"/dev/ttyUSB0", "/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM1",
                             "/dev/ttyS02", "/dev/ttyS1", "/dev/ttyAMA0"}) {
    ports.push_back({device, "", std::nullopt});
  }
  sortSerialPorts(ports);
  std::vector<std::string> order;
  for (const SerialPortInfo& port : ports) order.push_back(port.device);
  EXPECT_EQ(std::vector<std::string>({"/dev/ttyACM1", "/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyS02",
                                      "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}),
            order);
}

TEST(SerialPortListTest, ALineHoldsOnlyWhatThePortTells) {
  struct Case {
    SerialPortInfo port;
    std::string line;
  };
  const Case cases[] = {
      {{"/dev/ttyS0", "", std::nullopt}, "/dev/ttyS0"},  // built in: nothing more to say
      // The console's mark comes right after the device, before anything else it tells.
      {{"/dev/ttyS0", "/dev/serial/by-path/pnp-0", std::nullopt, true},
       "/dev/ttyS0  (system console)  /dev/serial/by-path/pnp-0"},
      {{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
        UsbAdapter{"0403", "6001", "FTDI", "FT232R USB UART", "A1"}},
       "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0  usb 0403:6001"
       "  vendor FTDI  product FT232R USB UART  serial A1"},
      // An adapter without texts of its own still shows its USB ids.
      {{"/dev/ttyUSB1", "", UsbAdapter{"1a86", "7523", "", "", ""}}, "/dev/ttyUSB1  usb 1a86:7523"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, describeSerialPort(c.port));
  }
}

// A device's own strings reach the operator's terminal as text, never as its commands.
TEST(SerialPortListTest, ControlBytesOfTheAdaptersStringsAreShownEscaped) {
  const SerialPortInfo port{"/dev/ttyUSB0", "/dev/serial/by-id/usb-X\x1b_Y",
                            UsbAdapter{"0403", "6001", "\x1b]0;title\x07", "UART\x1b[2J",
                                       "A1\r\n"}};
  EXPECT_EQ("/dev/ttyUSB0  /dev/serial/by-id/usb-X\\x1b_Y  usb 0403:6001"
            "  vendor \\x1b]0;title\\x07  product UART\\x1b[2J  serial A1\\x0d\\x0a",
            describeSerialPort(port));
  EXPECT_EQ(std::string::npos, describeSerialPorts({port}).find_first_of("\x1b\x07\r"));
  // A device name is a directory entry: it may hold any byte but '/' and NUL.
  const SerialPortInfo named{"/dev/ttyUSB\x1b[2J\x9b" "1", "", std::nullopt};
  EXPECT_EQ("/dev/ttyUSB\\x1b[2J\\x9b1", describeSerialPort(named));
}

TEST(SerialPortListTest, TheListingSaysWhenThereIsNoPort) {
  EXPECT_EQ("no serial ports found\n", describeSerialPorts({}));
  EXPECT_EQ("/dev/ttyS0\n/dev/ttyUSB0  usb 0403:6001\n",
            describeSerialPorts({{"/dev/ttyS0", "", std::nullopt},
                                 {"/dev/ttyUSB0", "", UsbAdapter{"0403", "6001", "", "", ""}}}));
}

}  // namespace
}  // namespace k731
