#include <gtest/gtest.h>

#include <string>

#include "cycle/command_line.h"

namespace k731 {
namespace {

// The Linux program's help names what it has: device paths and their stable names, the
// terminal's type and the signals that end a run; nothing of the Windows program.
TEST(SystemHelpTest, ThePosixHelpNamesDevicesTheTerminalAndSignals) {
  const std::string help = usageText();
  for (const char* named : {"--port DEVICE", "/dev/ttyS0", "/dev/serial/by-id", "TERM ",
                            "cursor addressing", "\n  128+N  ended by signal N (SIGHUP, SIGINT, SIGQUIT, SIGTERM)\n",
                            "/srv/backups/F.before.txt"}) {
    EXPECT_NE(std::string::npos, help.find(named)) << named;
  }
  for (const char* foreign : {"COM", "Ctrl-C", "Ctrl-Break", "console window", "\\"}) {
    EXPECT_EQ(std::string::npos, help.find(foreign)) << foreign;
  }
}

}  // namespace
}  // namespace k731
