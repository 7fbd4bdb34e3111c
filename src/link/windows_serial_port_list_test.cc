#include "link/serial_port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k731 {
namespace {

// Under the tests' masked wine the registry lists COM1 to COM16 (the ports the wrapper maps);
// on a workstation it lists whatever ports are present.
std::vector<std::string> listedNames() {
  std::vector<std::string> names;
  for (const SerialPortInfo& port : workstationSerialPorts()) names.push_back(port.device);
  return names;
}

TEST(WindowsSerialPortListTest, ListsTheRegisteredPortsInNumberOrder) {
  const std::vector<std::string> names = listedNames();
  ASSERT_EQ(16u, names.size());
  EXPECT_EQ("COM1", names[0]);
  EXPECT_EQ("COM2", names[1]);
  EXPECT_EQ("COM10", names[9]);
  EXPECT_EQ("COM16", names[15]);
  EXPECT_EQ("COM1", firstSerialPort());
}

TEST(WindowsSerialPortListTest, APortTheRegistryDoesNotListIsRefusedAtTheStart) {
  for (const char* present : {"COM1", "COM7", "com7", "\\\\.\\COM12"}) {
    EXPECT_EQ("", serialPortProblem(present)) << present;
  }
  for (const char* absent : {"COM17", "COM0", "/dev/ttyUSB0", "LPT1", "C:\\k731\\transfer.txt"}) {
    EXPECT_NE("", serialPortProblem(absent)) << absent;
  }
}

}  // namespace
}  // namespace k731
