#include "platform/host_name.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace k731 {
namespace {

// The DNS host name, whole, as the system's narrow call gives it (a bench's name is
// ASCII): the rows of a bench must name it exactly.
TEST(HostNameTest, IsTheComputersDnsHostName) {
  char name[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD length = sizeof name;
  ASSERT_TRUE(GetComputerNameExA(ComputerNameDnsHostname, name, &length));
  EXPECT_EQ(std::string(name, length), hostName());
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace k731
