#include "cycle/command_line.h"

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
    if (argument == "--port" || argument == "--trace") {
      if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
        return usageError(argument + " needs a value");
      }
      (argument == "--port" ? line.port : line.traceFile) = arguments[++i];
      continue;
    }
    return usageError("unknown argument: " + argument);
  }
  return line;
}

std::string usageText() {
  return "Usage: k731-loader [--port DEVICE] [--trace FILE] [--no-reply-check]\n"
         "Loads a parameter listing from the working directory into the controller\n"
         "on the first serial port and verifies it by reading every value back.\n"
         "  --port DEVICE     use DEVICE instead of the first serial port (/dev/ttyS0)\n"
         "  --trace FILE      record every byte on the line, RTS/DTR change and timeout,\n"
         "                    and why a controller reply was not taken\n"
         "  --no-reply-check  take replies whose two check characters are not the XOR\n"
         "                    check (for a controller whose replies carry another check);\n"
         "                    a reply must still name the register that was asked for\n"
         "  --help            show this text\n"
         "  --version         show the version\n";
}

std::string versionText() { return std::string("k731-loader ") + K731_VERSION + "\n"; }

}  // namespace k731
