// k731-loader: the thin executable over the loader's libraries.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "cycle/command_line.h"
#include "cycle/end_report.h"
#include "cycle/listing_check.h"
#include "cycle/loading_cycle.h"
#include "cycle/error_screen.h"
#include "console/console.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"
#include "cycle/program.h"
#include "records/records_directory.h"
#include "records/service_record.h"
#include "records/service_recorder.h"
#include "cycle/workstation.h"
#include "link/line_trace.h"
#include "link/serial_port_list.h"
#include "listing/transfer_file.h"
#include "platform/host_name.h"
#include "platform/kept_files_directory.h"
#include "platform/working_directory_lock.h"

namespace {

using namespace k731;

// The directory the listings are looked for in, for a box 53 to name; empty when the
// system cannot tell.
std::string workingDirectoryPath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

std::string portOf(const CommandLine& line) {
  return line.port.empty() ? firstSerialPort() : line.port;
}

// A line on standard error: "k731-loader: " and `line`, going on over further lines
// where it is wider than 80 columns.
void sayOnError(const std::string& line) { std::fputs(errorLines(line).c_str(), stderr); }

// `text` on standard output, there for a script to read: one that cannot take it (a
// full disk, a closed pipe) is a failure of the run, with its cause.
int printOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  sayOnError(std::string("standard output: ") + std::strerror(errno));
  return exit_status::kFatal;
}

// The reason of a refusal at the start: the error's number and meaning and what the
// system said, without the path the refusal names already.
std::string startReason(const OperationError& error) {
  std::string reason = std::to_string(error.number()) + ": " + std::string(errorMeaning(error.number()));
  std::string detail = error.diagnostic();
  if (const std::size_t colon = detail.rfind(": "); colon != std::string::npos) {
    detail = detail.substr(colon + 2);
  }
  std::string lowered = detail;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!detail.empty() && lowered != errorMeaning(error.number())) reason += ": " + detail;
  return reason;
}

// A refusal at the start, "k731-loader: OPTION VALUE: reason"; the refused status.
int refuse(const std::string& option, const std::string& value, const OperationError& error) {
  sayOnError(option + " " + value + ": " + startReason(error));
  return exit_status::kRefused;
}

// The line that refuses a --listing which a cycle would refuse before loading it (one
// that cannot be read, is empty, has LF line ends or holds a value that could never
// verify), judged now as every cycle will judge it; empty when it would load, or when
// there is none.
std::string listingRefusal(const CommandLine& line, FileSystem& files) {
  if (line.listingFile.empty()) return {};
  try {
    files.readFile(line.listingFile);
  } catch (const OperationError& error) {
    return "--listing " + line.listingFile + ": " + startReason(error);
  }
  const ListingCheck check = checkListing(files, line.listingFile);
  if (check.wouldLoad()) return {};
  std::string refusal = "--listing " + line.listingFile + ": " + check.problems.front();
  if (check.problems.size() > 1) {
    refusal += " (1 of " + std::to_string(check.problems.size()) +
               "; --check-listing lists them all)";
  }
  return refusal;
}

// --check-listing: each problem, then the summary, on standard output; the refused
// status when the listing would not load.
int runListingCheck(const std::string& listingName) {
  const std::unique_ptr<Workstation> workstation = startWorkstation();
  const ListingCheck check = checkListing(workstation->files(), listingName);
  std::string report;
  for (const std::string& problem : check.problems) report += problem + "\n";
  report += check.summary + "\n";
  if (const int failed = printOut(report); failed != 0) return failed;
  return check.wouldLoad() ? 0 : exit_status::kRefused;
}

// The notices not yet told, one line each on standard error.
void tellNotices(std::vector<std::string>& notices) {
  for (const std::string& notice : notices) sayOnError(notice);
  notices.clear();
}

// What --version prints, without its line end, for every row.
std::string loaderVersion() {
  std::string version = versionText();
  while (!version.empty() && version.back() == '\n') version.pop_back();
  return version;
}

// What the run leaves for standard error and standard output once the terminal is
// the operator's again.
struct RunReports {
  std::string end;
  std::string partWritten;  ///< finished lines
  std::string records;
  std::string fatal;
  std::string identity;
};

// The run's last words, each line within 80 columns; the identity line, for a script,
// on standard output. Returns the exit status, the fatal one when standard error cannot
// take the words or standard output the identity line.
int reportRun(int status, const RunReports& reports) {
  std::string lines;
  if (!reports.end.empty()) lines += errorLines(reports.end);
  lines += reports.partWritten;
  if (!reports.records.empty()) lines += errorLines(reports.records);
  if (!reports.fatal.empty()) lines += errorLines("fatal: " + reports.fatal);
  if (!lines.empty() && (std::fputs(lines.c_str(), stderr) < 0 || std::fflush(stderr) != 0)) {
    status = exit_status::kFatal;  // nobody can be told why: the status alone says it
  }
  if (reports.identity.empty()) return status;
  const int written = printOut(reports.identity);
  return written != 0 ? written : status;
}

// The files and directories the command line names, each proven usable before the
// terminal is taken, so a refusal is one line on the operator's own terminal.
struct StartFiles {
  std::unique_ptr<LineTrace> trace;
  std::unique_ptr<RecordsDirectory> records;
  std::unique_ptr<KeptFilesDirectory> backups;
  /// What the records directory did of its own accord (an old cycles.csv moved aside),
  /// in the trace at once and for standard error.
  std::vector<std::string> notices;
};

// Returns 0, or the refused status once the refusal is said.
int openStartFiles(const CommandLine& line, Workstation& workstation, Clock& clock,
                   StartFiles& opened) {
  try {
    if (!line.traceFile.empty()) {
      opened.trace = std::make_unique<LineTrace>(workstation.appendNamedFile(line.traceFile), clock,
                                                 traceHeader(portOf(line), localTimeNow()));
    }
  } catch (const OperationError& error) {
    return refuse("--trace", line.traceFile, error);
  }
  try {
    if (!line.recordsDirectory.empty()) {
      LineTrace* trace = opened.trace.get();
      auto tell = [trace, &opened](const std::string& notice) {
        if (trace != nullptr) trace->note(notice);
        opened.notices.push_back(notice);
      };
      opened.records = openRecordsDirectory(line.recordsDirectory, clock, tell);
    }
  } catch (const OperationError& error) {
    return refuse("--records", line.recordsDirectory, error);
  }
  try {
    if (!line.backupDirectory.empty()) opened.backups = openKeptFilesDirectory(line.backupDirectory);
  } catch (const OperationError& error) {
    return refuse("--backup", line.backupDirectory, error);
  }
  if (std::string refusal = listingRefusal(line, workstation.files()); !refusal.empty()) {
    sayOnError(refusal);
    return exit_status::kRefused;
  }
  return 0;
}

// A test bench has one cycle and nobody to read its box: a working directory where
// transfer.txt cannot be written is refused at the start instead, and the look leaves
// nothing behind (a file made is removed, one there is opened without being emptied).
// An identification writes no file there. Returns the refusal; empty when it can be.
std::string transferFileRefusal(const CommandLine& line, Workstation& workstation) {
  if (!line.once || line.kind == CycleKind::kIdentify) return {};
  namespace fs = std::filesystem;
  std::error_code ignored;
  const fs::file_status there = fs::symlink_status(kTransferFileName, ignored);
  try {
    if (!fs::exists(there)) {
      workstation.files().createFile(kTransferFileName)->close();
      fs::remove(kTransferFileName, ignored);
    } else if (fs::is_regular_file(there) && fs::hard_link_count(kTransferFileName, ignored) == 1) {
      workstation.appendNamedFile(kTransferFileName)->close();
    } else if (!fs::is_regular_file(there) && !fs::is_symlink(there)) {
      workstation.files().createFile(kTransferFileName);  // refuses what is no file, untouched
    }
  } catch (const OperationError& error) {
    return std::string(kTransferFileName) + ": " + startReason(error);
  }
  return {};
}

// Runs the loading cycles on the operator's terminal, or `apart` from standard output
// (screenPlace's); returns the exit status.
int runLoader(const CommandLine& line, Workstation& workstation, Drawing drawing, bool apart) {
  LinkSettings settings;
  settings.port = portOf(line);
  if (!line.checkReplies) settings.replyCheck = ReplyCheck::kRegisterOnly;
  SteadyClock clock;
  if (std::string refusal = transferFileRefusal(line, workstation); !refusal.empty()) {
    sayOnError(refusal);
    return exit_status::kRefused;
  }
  StartFiles opened;
  if (const int refused = openStartFiles(line, workstation, clock, opened); refused != 0) {
    return refused;
  }
  tellNotices(opened.notices);
  std::unique_ptr<TracingSerialPortOpener> tracingPorts;
  if (opened.trace) {
    tracingPorts = std::make_unique<TracingSerialPortOpener>(workstation.serialPorts(), *opened.trace);
  }
  SerialPortOpener& ports =
      tracingPorts ? static_cast<SerialPortOpener&>(*tracingPorts) : workstation.serialPorts();
  CycleOptions options;
  options.kind = line.kind;
  options.listingFile = line.listingFile;
  options.force = line.force;
  options.backups = opened.backups.get();
  options.workingDirectory = workingDirectoryPath();
  if (LineTrace* trace = opened.trace.get(); trace != nullptr) {
    options.noteInTrace = [trace](const std::string& text) { trace->note(text); };
  }
  std::unique_ptr<ServiceRecorder> recorder;
  if (opened.records) {
    recorder = std::make_unique<ServiceRecorder>(*opened.records, workstation.files(), clock,
                                                 localTimeNow, loaderVersion(), hostName());
  }
  FileSystem& cycleFiles = recorder ? recorder->files() : workstation.files();

  RunReports reports;
  // A test bench reads no keys: a script's closed input cannot end its run.
  const bool readKeys = !line.once;
  const int status = workstation.runOnConsole(clock, readKeys, drawing, apart, [&](Console& console) {
    Program program(console, clock, cycleFiles, ports, settings,
                    OperatorChoices{line.model, line.once}, recorder.get(), options);
    const int runStatus = program.run();
    reports = RunReports{program.endReport(), program.partWrittenReport(),
                         program.recordsReport(), program.fatalReport(), program.identityReport()};
    return runStatus;
  });  // the terminal has its own modes back here, below the last screen
  tellNotices(opened.notices);
  return reportRun(status, reports);
}

// The refusal of an output that cannot take the screens; empty when it can. A run with
// nobody to see its screens would be blind to its own questions.
std::string screenRefusal(const CommandLine& line, const ScreenPlace& place, bool apart) {
  if (!place.terminal && !line.once && apart) {
    return "terminal: none for the screens (use --once to identify without them)";
  }
  if (!place.terminal && !line.once) {
    return "standard output: not a terminal; the screens need one (use --once for plain lines)";
  }
  return place.terminal ? place.problem : std::string();
}

// Plain lines for a file or pipe; on a terminal, colour unless NO_COLOR is set and not
// empty (no-color.org).
Drawing drawingFor(const ScreenPlace& place) {
  if (!place.terminal) return Drawing::kPlainLines;
  const char* noColour = std::getenv("NO_COLOR");
  return noColour != nullptr && *noColour != '\0' ? Drawing::kNoColour : Drawing::kColour;
}

// Held until the run ends: two loaders in one directory would share its transfer.txt,
// and each could load the other's controller identity. An identification writes
// nothing there. Returns 0, or the refused status once the refusal is said.
int holdWorkingDirectory(const CommandLine& line, std::unique_ptr<WorkingDirectoryLock>& lock) {
  if (line.kind == CycleKind::kIdentify) return 0;
  try {
    lock = lockWorkingDirectory();
  } catch (const OperationError& error) {
    if (error.number() == error_number::kFileAlreadyOpen) {
      sayOnError(std::string(kLockFileName) + ": another loader is working in this directory");
    } else {
      sayOnError(std::string(kLockFileName) + ": " + startReason(error));
    }
    return exit_status::kRefused;
  }
  return 0;
}

std::string environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value == nullptr ? std::string() : std::string(value);
}

// Runs the program as the command line asks; returns the exit status.
int runProgram(int argc, char** argv) {
  CommandLine line =
      parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), environmentValue);
  switch (line.action) {
    case CommandLine::Action::kHelp: return printOut(usageText());
    case CommandLine::Action::kVersion: return printOut(versionText());
    case CommandLine::Action::kListPorts:
      return printOut(describeSerialPorts(workstationSerialPorts()));
    case CommandLine::Action::kCheckListing: return runListingCheck(line.checkedListing);
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "%s%s", errorLines(line.problem).c_str(), usageHint().c_str());
      return exit_status::kRefused;
    case CommandLine::Action::kRun: break;
  }
  if (std::string refusal = portRefusal(line, serialPortProblem); !refusal.empty()) {
    sayOnError(refusal);
    return exit_status::kRefused;
  }
  // Before the port is ever opened: frames sent to the console would reach its screen.
  if (std::string refusal = consoleRefusal(line, isSystemConsole); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    return exit_status::kRefused;
  }
  // An identification's standard output is for its line alone.
  const bool apart = line.kind == CycleKind::kIdentify;
  const ScreenPlace place = screenPlace(apart);
  if (std::string refusal = screenRefusal(line, place, apart); !refusal.empty()) {
    sayOnError(refusal);
    return exit_status::kRefused;
  }
  std::unique_ptr<WorkingDirectoryLock> directoryLock;
  if (const int refused = holdWorkingDirectory(line, directoryLock); refused != 0) return refused;
  const std::unique_ptr<Workstation> workstation = startWorkstation();
  return runLoader(line, *workstation, drawingFor(place), apart);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so no way of dying leaves the operator's terminal raw or coloured.
  guardOperatorTerminal();
  keepOutputFailuresErrors();
  // The last resort: what escapes is one line on standard error, after the terminal
  // has got its modes back on the way out, and no abort.
  try {
    return runProgram(argc, argv);
  } catch (const ProgramEnd& end) {
    return end.exitStatus;
  } catch (const std::exception& failure) {
    std::fputs(errorLines(std::string("fatal: ") + failure.what()).c_str(), stderr);
  } catch (...) {
    std::fputs("k731-loader: fatal: an unknown failure\n", stderr);
  }
  return Program::kFatalExitStatus;
}
