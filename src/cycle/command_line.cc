#include "cycle/command_line.h"

#include "cycle/system_help.h"

#include <map>

#include "link/controller_link.h"
#include "link/serial_port_list.h"

#ifndef K731_VERSION
#define K731_VERSION "0"
#endif

namespace k731 {

namespace {

using Action = CommandLine::Action;

// The value of the option at `i`: after its "=" (--port=DEVICE), after the letter of a
// short option (-pDEVICE), or else the next argument, which `i` then moves to; empty
// when there is none.
std::string optionValue(const std::vector<std::string>& arguments, std::size_t& i,
                        std::size_t valueStart) {
  if (valueStart != std::string::npos) return arguments[i].substr(valueStart);
  if (i + 1 < arguments.size()) return arguments[++i];
  return {};
}

// The model of --model: 1 or 2 exactly; 0 for anything else.
int modelFrom(const std::string& value) {
  if (value == "1") return 1;
  if (value == "2") return 2;
  return 0;
}

bool takesValue(const std::string& name) {
  return name == "--port" || name == "--trace" || name == "--records" || name == "--model" ||
         name == "--backup" || name == "--listing" || name == "--check-listing";
}

// Where the value of an option that takes one goes.
std::string& valueOf(CommandLine& line, const std::string& name) {
  if (name == "--trace") return line.traceFile;
  if (name == "--records") return line.recordsDirectory;
  if (name == "--backup") return line.backupDirectory;
  if (name == "--listing") return line.listingFile;
  if (name == "--check-listing") return line.checkedListing;
  return line.port;
}

// The options without a value, each with what it does to the line.
bool takeFlag(CommandLine& line, const std::string& argument, bool& help, bool& version,
              bool& listPorts) {
  if (argument == "--help" || argument == "-h") return help = true;
  if (argument == "--version") return version = true;
  if (argument == "--list-ports") return listPorts = true;
  if (argument == "--once") return line.once = true;
  if (argument == "--force") return line.force = true;
  if (argument == "--no-reply-check") {
    line.checkReplies = false;
    return true;
  }
  return false;
}

// What is wrong with an option that takes a value, `spelled` as the command line has
// it (-p or --port); empty when it is taken.
std::string takeValue(CommandLine& line, const std::string& name, const std::string& spelled,
                      const std::string& value) {
  if (value.empty()) return spelled + ": needs a value";
  if (name != "--model") {
    valueOf(line, name) = value;
    return {};
  }
  line.model = modelFrom(value);
  if (line.model == 0) return "--model " + value + ": takes 1 (MX40) or 2 (MX180)";
  return {};
}

// What a cycle kind option does; empty when it is taken.
std::string takeKind(CommandLine& line, const std::string& argument) {
  const CycleKind kind = argument == "--identify" ? CycleKind::kIdentify : CycleKind::kVerifyOnly;
  if (line.kind != CycleKind::kLoad && line.kind != kind) {
    return "--verify-only with --identify: a cycle is one or the other";
  }
  line.kind = kind;
  return {};
}

// What is wrong with an argument that is none of the options.
std::string strayArgument(const std::string& argument, bool afterOptions) {
  if (afterOptions || argument.empty() || argument[0] != '-' || argument == "-") {
    return argument + ": the loader takes no arguments (a port goes with --port)";
  }
  if (argument.starts_with("-p=")) return argument + ": a short option takes its value without \"=\"";
  const std::size_t equals = argument.find('=');
  if (equals != std::string::npos && argument.starts_with("--")) {
    const std::string name = argument.substr(0, equals);
    if (name == "--help" || name == "--version" || name == "--list-ports" || name == "--once" ||
        name == "--no-reply-check" || name == "--verify-only" || name == "--identify" ||
        name == "--force") {
      return name + ": takes no value";
    }
  }
  return argument + ": unknown option";
}

// An identification reads the identity only: it has no listing to take and no values
// to back up. A test bench has nobody to answer the model question; a named listing
// needs none, and an identification asks none.
std::string optionClash(const CommandLine& line) {
  // --force stands only where it decides something: the load of a named listing.
  if (line.force && (line.listingFile.empty() || line.kind != CycleKind::kLoad)) {
    return "--force: goes only with a load of --listing FILE";
  }
  if (line.kind == CycleKind::kIdentify) {
    if (!line.backupDirectory.empty()) return "--backup with --identify: nothing is read to keep";
    if (!line.listingFile.empty()) return "--listing with --identify: nothing is loaded";
    return {};
  }
  if (line.once && line.model == 0 && line.listingFile.empty()) {
    return "--once: needs --model 1 or --model 2 (or --listing FILE)";
  }
  return {};
}

// One meaning per command line: a script that names an option twice, or a model beside
// a listing of its own, asks for two things, and the loader would do only one of them.
// The same value again asks for nothing new (a wrapper adding its default), so it is
// taken.
//
// The values given so far, by option (--port for -p too).
using GivenValues = std::map<std::string, std::string>;

// What is wrong with `name` given `value` after `given`; empty when it is the first
// value of that option or the same one again.
std::string repeatedOption(GivenValues& given, const std::string& name, const std::string& value) {
  const auto [earlier, first] = given.emplace(name, value);
  if (first || earlier->second == value) return {};
  return name + " given twice, " + earlier->second + " and " + value + ": an option has one value";
}

// A named listing is loaded whatever the model, so a model beside it is one meaning too many.
std::string modelWithListing(const CommandLine& line) {
  if (line.model != 0 && !line.listingFile.empty()) {
    return "--model with --listing: a listing is named, so no model is asked for";
  }
  return {};
}

// The first problem of the arguments, read to their end; empty when there is none.
std::string readArguments(CommandLine& line, const std::vector<std::string>& arguments,
                          bool& help, bool& version, bool& listPorts) {
  bool afterOptions = false;
  GivenValues given;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!afterOptions && argument == "--") {
      afterOptions = true;
      continue;
    }
    if (afterOptions) return strayArgument(argument, true);
    if (takeFlag(line, argument, help, version, listPorts)) continue;
    if (argument.starts_with("-p=")) return strayArgument(argument, false);
    if (argument == "--verify-only" || argument == "--identify") {
      if (std::string problem = takeKind(line, argument); !problem.empty()) return problem;
      continue;
    }
    const std::size_t equals = argument.find('=');
    std::string spelled = argument.substr(0, equals);
    std::size_t valueStart = equals == std::string::npos ? equals : equals + 1;
    if (argument.starts_with("-p")) {
      spelled = "-p";
      valueStart = argument.size() > 2 ? 2 : std::string::npos;
    }
    const std::string name = spelled == "-p" ? "--port" : spelled;
    if (!takesValue(name)) return strayArgument(argument, false);
    const std::string value = optionValue(arguments, i, valueStart);
    if (std::string problem = takeValue(line, name, spelled, value); !problem.empty()) {
      return problem;
    }
    if (std::string problem = repeatedOption(given, name, value); !problem.empty()) return problem;
  }
  return {};
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const EnvironmentLookup& environment) {
  CommandLine line;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  std::string problem = readArguments(line, arguments, help, version, listPorts);
  // A check of a listing opens no port and loads nothing: the cycle's options do not
  // apply to it, as they do not to --list-ports.
  const bool checkListing = !line.checkedListing.empty();
  if (problem.empty() && !help && !version && !listPorts && !checkListing) {
    problem = optionClash(line);
    if (problem.empty()) problem = modelWithListing(line);
  }
  if (!problem.empty()) {
    CommandLine refused;
    refused.action = Action::kUsageError;
    refused.problem = std::move(problem);
    return refused;
  }
  if (help || version || listPorts || checkListing) {
    CommandLine asked;
    asked.action = help        ? Action::kHelp
                   : version   ? Action::kVersion
                   : listPorts ? Action::kListPorts
                               : Action::kCheckListing;
    if (asked.action == Action::kCheckListing) asked.checkedListing = line.checkedListing;
    return asked;
  }
  if (line.port.empty() && environment) {
    line.port = environment("K731_PORT");
    line.portFromEnvironment = !line.port.empty();
  }
  return line;
}

std::string usageHint() { return "Try 'k731-loader --help' for more information.\n"; }

std::string portRefusal(const CommandLine& line,
                        const std::function<std::string(const std::string&)>& problemOf) {
  if (line.port.empty()) return {};
  const std::string problem = problemOf(line.port);
  if (problem.empty()) return {};
  return std::string(line.portFromEnvironment ? "K731_PORT " : "--port ") + line.port + ": " +
         problem + " (k731-loader --list-ports shows the serial ports)";
}

std::string consoleRefusal(const CommandLine& line,
                           const std::function<bool(const std::string&)>& isConsole) {
  const std::string port = line.port.empty() ? firstSerialPort() : line.port;
  if (!isConsole(port)) return {};
  if (line.port.empty()) {
    return "k731-loader: first serial port " + port +
           ": the system console; use --port DEVICE\n";
  }
  return std::string("k731-loader: ") + (line.portFromEnvironment ? "K731_PORT " : "--port ") +
         port + ": the system console, not opened\n";
}

namespace {

// A backup file in `folder`, named with the folder's own separator.
std::string backupFile(const std::string& folder) {
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  return folder + separator + "F.before.txt";
}

}  // namespace

std::string usageText() {
  const SystemHelp system = systemHelp();
  const std::string port = "[--port " + system.portWord + "]";
  return "Usage: k731-loader " + port + " [--trace FILE] [--no-reply-check]\n"
         "                   [--records DIR] [--model 1|2] [--once]\n"
         "                   [--verify-only] [--backup DIR] [--listing FILE [--force]]\n"
         "       k731-loader --identify " + port + " [--once] [--records DIR]\n"
         "       k731-loader --check-listing FILE\n"
         "       k731-loader --list-ports\n"
         "Loads a parameter listing from the working directory into the controller\n"
         "on the first serial port and verifies it by reading every value back.\n"
         + system.portOption +
         "  --trace FILE       record every byte on the line, RTS/DTR change and timeout,\n"
         "                     and why a controller reply was not taken\n"
         "  --no-reply-check   take replies whose two check characters are not the XOR\n"
         "                     check (for a controller whose replies carry another check);\n"
         "                     a reply must still name the register that was asked for\n"
         "  --records DIR      keep service records in DIR: a row in DIR/cycles.csv for\n"
         "                     every cycle that began reading a controller (a refused or\n"
         "                     silent one too), and copies of the transfer file and\n"
         "                     report of each that read back\n"
         "  --model 1|2        answer the model question: 1 MX40, 2 MX180\n"
         "  --once             one cycle without key waits (a test bench; needs --model\n"
         "                     or --listing): ends after the verdict or the first box;\n"
         "                     to a file or pipe the screens go as plain lines\n"
         "  --backup DIR       before loading, read the controller's values and keep\n"
         "                     them as a listing, DIR/<start>-<serial>.before.txt\n"
         "  --verify-only      check the controller against the listing, writing nothing\n"
         "                     to it (with --backup: keep what was read)\n"
         "  --listing FILE     load FILE (a backup, say) instead of the model's listing;\n"
         "                     the model question is not asked; a backup of another\n"
         "                     controller is refused (exit status 5)\n"
         "  --force            with --listing: load a backup of another controller\n"
         "  --check-listing FILE\n"
         "                     check FILE with no controller, as a cycle checks the\n"
         "                     transfer file before loading: a line for each problem\n"
         "                     (line, record, what is wrong), then the records, bytes\n"
         "                     and addresses; opens no port and writes no file\n"
         "  --identify         read the controller's identity, print it on standard\n"
         "                     output as name=value pairs for a shell's eval, and end;\n"
         "                     nothing is written; standard output holds that line only\n"
         + system.listPortsOption +
         "  -h, --help         show this text\n"
         "  --version          show the version\n"
         "Files, in the working directory:\n"
         "  518244.txt 518244B.txt 2207K4.txt 2207K4B.txt\n"
         "                     the parameter listings, read\n"
         "  transfer.txt       the chosen listing with the controller's identity put in,\n"
         "                     written by every cycle\n"
         "  verif.tmp          the verification report: the records that read back\n"
         "                     different (expected value, value read back), written by\n"
         "                     every cycle\n"
         "Environment:\n"
         "  K731_PORT          the port when there is no --port\n"
         "  NO_COLOR           set and not empty: screens without colour, the error box\n"
         "                     in reverse video\n"
         + system.environment +
         "Exit status:\n"
         "  0      quit after \"- Verify OK\"\n"
         "  1      the keyboard input ended\n"
         "  2      wrong command line, a --port (or K731_PORT) that cannot be a serial\n"
         + system.portRefusal +
         " a --trace, --records, --backup or\n"
         "         --listing that cannot be used, another loader working in the\n"
         + system.screenRefusals +
         "  3      fatal failure, or standard output or error cannot be written (once\n"
         "         an \"E\" was sent, after the cycle's end: its verdict is in the row)\n"
         "  4      CONTROLLER DOES NOT RESPOND\n"
         "  5      PARAMETER LISTING NOT RECOGNIZED, or BACKUP OF ANOTHER CONTROLLER:\n"
         "         the controller was refused\n"
         "  6      quit after \"- Verify Failed\"\n"
         "  7      --once: an error box (its number and cause on standard error)\n"
         + system.outsideEnds +
         "With --once, 0 and 6 are the verdict of its cycle; --identify ends with 0;\n"
         "--check-listing with 0 when FILE would load, 2 when it would not.\n"
         "Every end but 0 says why in one line on standard error.\n"
         "Examples (" + system.wholeScripts + " whole scripts):\n"
         "  k731-loader --model 1 --once --backup " + system.backupFolder +
         "   back up, then load\n"
         "  k731-loader --model 1 --once --verify-only           check in the field\n"
         "  k731-loader --once --listing " + backupFile(system.backupFolder) +
         "   restore a backup\n"
         "Only 0 means the last controller was loaded and verified.\n";
}

std::string traceHeader(const std::string& port, const LocalTime& begun) {
  return "k731-loader " + std::string(K731_VERSION) + " line trace begun " + isoText(begun) +
         ", port " + port + ", " + std::to_string(LinkSettings::kBaudRate) + " " +
         std::to_string(LinkSettings::kDataBits) + "N" + std::to_string(LinkSettings::kStopBits);
}

std::string versionText() { return std::string("k731-loader ") + K731_VERSION + "\n"; }

}  // namespace k731
