#pragma once
// The parts of --help that say what the workstation's own system has: its serial ports
// and their names, its screen, and how a run is ended from outside. One implementation
// per system (posix_system_help.cc, windows_system_help.cc), so that each program's help
// names only what that program has.

#include <string>

namespace k731 {

struct SystemHelp {
  std::string portWord;         ///< what a port is called in the usage: "DEVICE", "PORT"
  std::string portOption;       ///< the lines of -p/--port, each ending with a line end
  std::string listPortsOption;  ///< the lines of --list-ports
  std::string environment;      ///< lines of the environment beyond K731_PORT and NO_COLOR
  std::string screenRefusals;   ///< exit status 2's lines on the screen, the last one ends it
  std::string outsideEnds;      ///< the exit status lines of the ends from outside
  std::string portRefusal;      ///< how a port is refused, in exit status 2's lines
  std::string backupFolder;     ///< a folder of backups in the examples
  std::string wholeScripts;     ///< where the examples' whole scripts are
};

SystemHelp systemHelp();

}  // namespace k731
