#include <gtest/gtest.h>

#include <string>

#include "cycle/command_line.h"

namespace k731 {
namespace {

// The Windows program's help names what it has: COM ports, the console window and its
// ends (Ctrl-C, Ctrl-Break, the window closed); nothing of the Linux program's devices,
// terminal types or signals.
TEST(SystemHelpTest, TheWindowsHelpNamesComPortsTheConsoleAndItsEnds) {
  const std::string help = usageText();
  for (const char* named : {"--port PORT", "COM1", "\\\\.\\COM12", "console window smaller",
                            "130    Ctrl-C", "131    Ctrl-Break",
                            "129    the console window was closed", "C:\\backups\\F.before.txt"}) {
    EXPECT_NE(std::string::npos, help.find(named)) << named;
  }
  for (const char* foreign : {"/dev", "by-id", "TERM", "SIG", "signal", "terminal", "/srv",
                              "DEVICE", "128+N", "system console", "manual"}) {
    EXPECT_EQ(std::string::npos, help.find(foreign)) << foreign;
  }
}

}  // namespace
}  // namespace k731
