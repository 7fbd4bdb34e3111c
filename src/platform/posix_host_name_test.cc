#include "platform/host_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace k731 {
namespace {

// The name the kernel gives the machine, whole: a bench's rows must name it exactly.
TEST(HostNameTest, IsTheSystemsNodeName) {
  utsname system{};
  ASSERT_EQ(0, ::uname(&system));
  EXPECT_EQ(std::string(system.nodename), hostName());
  EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace k731
