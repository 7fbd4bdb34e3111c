#include "cycle/system_help.h"

#include "link/serial_port_list.h"

namespace k731 {

SystemHelp systemHelp() {
  SystemHelp help;
  help.portWord = "DEVICE";
  help.portOption =
      "  -p, --port DEVICE  use DEVICE instead of the first serial port (" + firstSerialPort() +
      ");\n"
      "                     also --port=DEVICE, -pDEVICE; K731_PORT gives the default\n";
  help.listPortsOption =
      "  --list-ports       show the serial ports (device, /dev/serial/by-id name,\n"
      "                     USB adapter) without opening any, the system console\n"
      "                     marked \"(system console)\"\n";
  help.environment =
      "  TERM               the terminal's type; unset or dumb is refused, as the\n"
      "                     screens need cursor addressing\n";
  help.screenRefusals =
      "         directory (k731-loader.lock), a terminal smaller than 80x24 or\n"
      "         without cursor addressing, or standard output no terminal without\n"
      "         --once\n";
  help.outsideEnds = "  128+N  ended by signal N (SIGHUP, SIGINT, SIGQUIT, SIGTERM)\n";
  help.portRefusal = "         port or is the system console,";
  help.backupFolder = "/srv/backups";
  help.wholeScripts = "the README and the manual page have";
  return help;
}

}  // namespace k731
