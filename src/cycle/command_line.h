#pragma once

#include <functional>
#include <string>
#include <vector>

#include "records/service_record.h"

namespace k731 {

/// What the command line asks for. Without options the loader runs on the first
/// serial port; --port names another device (a USB adapter, or a pseudo-terminal in
/// tests and the demo).
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kListPorts, kUsageError };
  Action action = Action::kRun;
  std::string port;          ///< empty: the first serial port
  std::string traceFile;     ///< empty: no trace
  bool checkReplies = true;  ///< false: a reply's check characters are not judged
  std::string recordsDirectory;  ///< --records: where every cycle leaves its row; empty: none
  int model = 0;                 ///< --model: 1 MX40 or 2 MX180 answers the model question; 0: asked
  bool once = false;             ///< --once: one cycle without key waits (a test bench)
  CycleKind kind = CycleKind::kLoad;  ///< --verify-only, --identify: what each cycle does
  std::string backupDirectory;   ///< --backup: where the values before loading are kept
  std::string listingFile;       ///< --listing: the listing loaded in place of the model's
  std::string problem;       ///< what was wrong, for kUsageError
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The line that refuses a --port which cannot be a serial port, naming the path and
/// the reason `problemOf` gives; empty when the port may be one. The first serial port
/// is not judged here: every cycle tries it, so an adapter can be plugged in meanwhile.
std::string portRefusal(const CommandLine& line,
                        const std::function<std::string(const std::string&)>& problemOf);

/// The short usage text, ending with a line end.
std::string usageText();
/// "k731-loader VERSION", ending with a line end.
std::string versionText();

}  // namespace k731
