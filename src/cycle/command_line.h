#pragma once

#include <string>
#include <vector>

namespace k731 {

/// What the command line asks for. Without options the loader runs on the first
/// serial port; --port names another device (a USB adapter, or a pseudo-terminal in
/// tests and the demo).
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string port;          ///< empty: the first serial port
  std::string traceFile;     ///< empty: no trace
  bool checkReplies = true;  ///< false: a reply's check characters are not judged
  std::string problem;       ///< what was wrong, for kUsageError
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The short usage text, ending with a line end.
std::string usageText();
/// "k731-loader VERSION", ending with a line end.
std::string versionText();

}  // namespace k731
