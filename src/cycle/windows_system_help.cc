#include "cycle/system_help.h"

#include "link/serial_port_list.h"

namespace k731 {

SystemHelp systemHelp() {
  SystemHelp help;
  help.portWord = "PORT";
  help.portOption =
      "  -p, --port PORT    use the COM port PORT (COM3, \\\\.\\COM12) instead of " +
      firstSerialPort() +
      ";\n"
      "                     also --port=PORT, -pPORT; K731_PORT gives the default\n";
  help.listPortsOption =
      "  --list-ports       show the COM ports Windows lists (a USB adapter while it\n"
      "                     is plugged in) without opening any\n";
  help.screenRefusals =
      "         directory (k731-loader.lock), a console window smaller than 80x24,\n"
      "         or standard output no console without --once\n";
  help.outsideEnds =
      "  129    the console window was closed\n"
      "  130    Ctrl-C\n"
      "  131    Ctrl-Break\n"
      "  143    the session was logged off or Windows shut down\n";
  help.portRefusal = "         port,";
  help.backupFolder = "C:\\backups";
  help.wholeScripts = "README.txt has";
  return help;
}

}  // namespace k731
