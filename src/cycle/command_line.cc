#include "cycle/command_line.h"

#include "link/serial_port_list.h"

#ifndef K731_VERSION
#define K731_VERSION "0"
#endif

namespace k731 {

namespace {

CommandLine usageError(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.problem = std::move(problem);
  return line;
}

// The value of the option at `i`, after its "=" (--port=DEVICE) or else the next
// argument, which `i` then moves to; empty when there is none.
std::string optionValue(const std::vector<std::string>& arguments, std::size_t& i,
                        std::size_t equals) {
  if (equals != std::string::npos) return arguments[i].substr(equals + 1);
  if (i + 1 < arguments.size()) return arguments[++i];
  return {};
}

// The model of --model: 1 or 2 exactly; 0 for anything else.
int modelFrom(const std::string& value) {
  if (value == "1") return 1;
  if (value == "2") return 2;
  return 0;
}

// Where the value of an option that takes one goes.
std::string& valueOf(CommandLine& line, const std::string& name) {
  if (name == "--trace") return line.traceFile;
  if (name == "--records") return line.recordsDirectory;
  if (name == "--backup") return line.backupDirectory;
  if (name == "--listing") return line.listingFile;
  return line.port;
}

// An identification reads the identity only: it has no listing to take and no values
// to back up.
std::string optionClash(const CommandLine& line) {
  if (line.kind != CycleKind::kIdentify) return {};
  if (!line.backupDirectory.empty()) return "--backup does not go with --identify: nothing is read to keep";
  if (!line.listingFile.empty()) return "--listing does not go with --identify: nothing is loaded";
  return {};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (argument == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (argument == "--no-reply-check") {
      line.checkReplies = false;
      continue;
    }
    if (argument == "--list-ports") {
      line.action = CommandLine::Action::kListPorts;
      return line;
    }
    if (argument == "--once") {
      line.once = true;
      continue;
    }
    if (argument == "--verify-only" || argument == "--identify") {
      const CycleKind kind =
          argument == "--identify" ? CycleKind::kIdentify : CycleKind::kVerifyOnly;
      if (line.kind != CycleKind::kLoad && line.kind != kind) {
        return usageError("--verify-only and --identify do not go together: a cycle is one of them");
      }
      line.kind = kind;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (name == "--port" || name == "--trace" || name == "--records" || name == "--model" ||
        name == "--backup" || name == "--listing" || argument == "-p") {
      const std::string value = optionValue(arguments, i, equals);
      if (value.empty()) return usageError(name + " needs a value");
      if (name == "--model") {
        line.model = modelFrom(value);
        if (line.model == 0) return usageError("--model takes 1 (MX40) or 2 (MX180), not " + value);
        continue;
      }
      valueOf(line, name) = value;
      continue;
    }
    return usageError("unknown argument: " + argument);
  }
  if (std::string clash = optionClash(line); !clash.empty()) return usageError(clash);
  // A test bench has nobody to answer the model question; a named listing needs none,
  // and an identification asks none.
  if (line.once && line.model == 0 && line.listingFile.empty() &&
      line.kind != CycleKind::kIdentify) {
    return usageError("--once needs --model 1 or --model 2");
  }
  return line;
}

std::string portRefusal(const CommandLine& line,
                        const std::function<std::string(const std::string&)>& problemOf) {
  if (line.port.empty()) return {};
  const std::string problem = problemOf(line.port);
  if (problem.empty()) return {};
  return "k731-loader: --port " + line.port + ": " + problem +
         " (k731-loader --list-ports shows the serial ports)\n";
}

std::string usageText() {
  return "Usage: k731-loader [--port DEVICE] [--trace FILE] [--no-reply-check]\n"
         "                   [--records DIR] [--model 1|2] [--once]\n"
         "                   [--verify-only] [--backup DIR] [--listing FILE]\n"
         "       k731-loader --identify [--port DEVICE] [--once] [--records DIR]\n"
         "       k731-loader --list-ports\n"
         "Loads a parameter listing from the working directory into the controller\n"
         "on the first serial port and verifies it by reading every value back.\n"
         "  -p, --port DEVICE  use DEVICE instead of the first serial port (" +
         firstSerialPort() + ");\n"
         "                     also --port=DEVICE\n"
         "  --trace FILE       record every byte on the line, RTS/DTR change and timeout,\n"
         "                     and why a controller reply was not taken\n"
         "  --no-reply-check   take replies whose two check characters are not the XOR\n"
         "                     check (for a controller whose replies carry another check);\n"
         "                     a reply must still name the register that was asked for\n"
         "  --records DIR      keep service records in DIR: a row in DIR/cycles.csv for\n"
         "                     every cycle that reached the model question, and copies\n"
         "                     of the transfer file and report of each that read back\n"
         "  --model 1|2        answer the model question: 1 MX40, 2 MX180\n"
         "  --once             one cycle without key waits (a test bench; needs --model\n"
         "                     or --listing): ends after the verdict or the first box\n"
         "  --backup DIR       before loading, read the controller's values and keep\n"
         "                     them as a listing, DIR/<start>-<serial>.before.txt\n"
         "  --verify-only      check the controller against the listing, writing nothing\n"
         "                     to it (with --backup: keep what was read)\n"
         "  --listing FILE     load FILE (a backup, say) instead of the model's listing;\n"
         "                     the model question is not asked\n"
         "  --identify         read the controller's identity, print it on standard\n"
         "                     output as name=value pairs and end; nothing is written\n"
         "  --list-ports       show the serial ports (device, /dev/serial/by-id name,\n"
         "                     USB adapter) without opening any\n"
         "  --help             show this text\n"
         "  --version          show the version\n"
         "Files, in the working directory:\n"
         "  518244.txt 518244B.txt 2207K4.txt 2207K4B.txt\n"
         "                     the parameter listings, read\n"
         "  transfer.txt       the chosen listing with the controller's identity put in,\n"
         "                     written by every cycle\n"
         "  verif.tmp          the verification report: the records that read back\n"
         "                     different (expected value, value read back), written by\n"
         "                     every cycle\n"
         "Exit status:\n"
         "  0      quit after \"- Verify OK\"\n"
         "  1      the keyboard input ended\n"
         "  2      wrong command line, a --port that cannot be a serial port, another\n"
         "         loader working in the directory (k731-loader.lock), a terminal\n"
         "         smaller than 80x24, or a --records directory that cannot take\n"
         "         records\n"
         "  3      fatal failure (standard error says which)\n"
         "  4      CONTROLLER DOES NOT RESPOND\n"
         "  5      PARAMETER LISTING NOT RECOGNIZED: the controller was refused\n"
         "  6      quit after \"- Verify Failed\"\n"
         "  7      --once: an error box (its number and cause on standard error)\n"
         "  128+N  ended by signal N (SIGHUP, SIGINT, SIGQUIT, SIGTERM)\n"
         "With --once, 0 and 6 are the verdict of its cycle; --identify ends with 0.\n"
         "Examples (the README and the manual page have whole scripts):\n"
         "  k731-loader --model 1 --once --backup /srv/backups   back up, then load\n"
         "  k731-loader --model 1 --once --verify-only           check in the field\n"
         "  k731-loader --once --listing /srv/backups/F.before.txt   restore a backup\n"
         "Only 0 means the last controller was loaded and verified.\n";
}

std::string versionText() { return std::string("k731-loader ") + K731_VERSION + "\n"; }

}  // namespace k731
