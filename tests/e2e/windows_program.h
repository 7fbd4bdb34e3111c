#pragma once
// The same end-to-end suite for the Windows program: with K731_E2E_WINDOWS_LOADER naming a
// k731-loader.exe, every loader a test starts is that exe under scripts/wine-masked
// (never bare wine: the masked /dev holds no serial device), with each pseudo-terminal
// given as --port mapped to a COM port of its own.
//
//   K731_E2E_WINDOWS_LOADER  the exe                   (unset: the Linux program runs)
//   K731_WINE_DIR            the wrapper's directory, whose wineserver serves the run
//   K731_WINE_PORTS          the COM numbers this run may map, "2,3,4" (default 1 to 16):
//                            runs side by side on one prefix need ports of their own

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k731e2e {

/// True when the suite drives the Windows program under wine.
bool drivesWindowsProgram();

/// The command that runs the Windows program with `arguments`: wine-masked and its own
/// options first, then the exe, then the arguments with each --port /dev/pts/N (also
/// --port=, -p) turned into the COM port it is mapped to ("COM2", "\\.\COM12").
struct WindowsCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::string portGiven;  ///< the exe's --port as it was given after the translation
};
WindowsCommand windowsCommand(std::vector<std::string> arguments);

/// The text the program under test says for something the system words: the Linux
/// program's own or the Windows program's.
inline std::string systemText(std::string linux, std::string windows) {
  return drivesWindowsProgram() ? windows : linux;
}

/// The name the Windows program knows COM port `number` by.
std::string windowsPortName(int number);

/// The value of the last --port (also --port=, -p) among `arguments`; empty when none.
std::string portOption(const std::vector<std::string>& arguments);

}  // namespace k731e2e

/// Skips a case that cannot hold for the Windows program, with its reason printed; the
/// run counts it as skipped, never as passed.
#define K731_SKIP_ON_WINDOWS(reason)                              \
  do {                                                            \
    if (::k731e2e::drivesWindowsProgram())                        \
      GTEST_SKIP() << "not for the Windows program: " << (reason); \
  } while (false)
