#pragma once

#include <functional>
#include <string>
#include <vector>

#include "records/service_record.h"

namespace k731 {

/// What the command line asks for. Without options the loader runs on the port that
/// K731_PORT names, or else on the first serial port; --port names another device (a
/// USB adapter, or a pseudo-terminal in tests and the demo).
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kListPorts, kCheckListing, kUsageError };
  Action action = Action::kRun;
  std::string port;          ///< empty: the first serial port
  bool portFromEnvironment = false;  ///< the port is K731_PORT's, not --port's
  std::string traceFile;     ///< empty: no trace
  bool checkReplies = true;  ///< false: a reply's check characters are not judged
  std::string recordsDirectory;  ///< --records: where every cycle leaves its row; empty: none
  int model = 0;                 ///< --model: 1 MX40 or 2 MX180 answers the model question; 0: asked
  bool once = false;             ///< --once: one cycle without key waits (a test bench)
  CycleKind kind = CycleKind::kLoad;  ///< --verify-only, --identify: what each cycle does
  std::string backupDirectory;   ///< --backup: where the values before loading are kept
  std::string listingFile;       ///< --listing: the listing loaded in place of the model's
  std::string checkedListing;    ///< --check-listing: the listing judged, with no controller
  bool force = false;            ///< --force: a --listing backup of another controller loads
  std::string problem;       ///< what was wrong, for kUsageError: "OPTION: reason"
};

/// The value of an environment variable; empty when it is unset or empty.
using EnvironmentLookup = std::function<std::string(const std::string& name)>;

/// Reads the whole command line before anything is acted on, so a wrong option is
/// refused even beside --help or --list-ports. "--" ends the options; the loader takes
/// no other arguments. K731_PORT, from `environment`, is the port when --port is not
/// given.
CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const EnvironmentLookup& environment = {});

/// The line after a refused command line, pointing to the help.
std::string usageHint();

/// Why a --port (or K731_PORT) which cannot be a serial port is refused, naming the
/// path and the reason `problemOf` gives, for standard error after "k731-loader: ";
/// empty when the port may be one. The first serial port
/// is not judged here: every cycle tries it, so an adapter can be plugged in meanwhile.
std::string portRefusal(const CommandLine& line,
                        const std::function<std::string(const std::string&)>& problemOf);

/// The line that refuses a port the kernel writes its system console to, whoever named
/// it: --port, K731_PORT or, with neither, the first serial port; empty when the port is
/// no console. `isConsole` judges a path without opening it. The first serial port is
/// judged here too: it stays the console whatever is plugged in meanwhile.
std::string consoleRefusal(const CommandLine& line,
                           const std::function<bool(const std::string&)>& isConsole);

/// The first line of a --trace file: when the trace began (local time with its
/// offset), the program and its version, the port and the line settings.
std::string traceHeader(const std::string& port, const LocalTime& begun);

/// The short usage text, ending with a line end.
std::string usageText();
/// "k731-loader VERSION", ending with a line end.
std::string versionText();

}  // namespace k731
