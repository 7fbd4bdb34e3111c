// k731-loader: the thin executable over the loader's libraries.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "cycle/command_line.h"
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
#include "platform/kept_files_directory.h"
#include "platform/working_directory_lock.h"

namespace {

using namespace k731;

// The records directory of --records, proven writable before the terminal is taken, so
// a refusal is one line on the operator's own terminal; none without --records. What
// the directory does of its own accord (an old cycles.csv moved aside) goes into the
// trace at once and into `notices` for standard error. Throws OperationError when the
// directory cannot take records.
std::unique_ptr<RecordsDirectory> recordsDirectoryFor(const CommandLine& line, Clock& clock,
                                                      LineTrace* trace,
                                                      std::vector<std::string>& notices) {
  if (line.recordsDirectory.empty()) return nullptr;
  auto tell = [trace, &notices](const std::string& notice) {
    if (trace != nullptr) trace->note(notice);
    notices.push_back(notice);
  };
  return openRecordsDirectory(line.recordsDirectory, clock, tell);
}

// The notices not yet told, one line each on standard error.
void tellNotices(std::vector<std::string>& notices) {
  for (const std::string& notice : notices) {
    std::fprintf(stderr, "k731-loader: %s\n", notice.c_str());
  }
  notices.clear();
}

// What --version prints, without its line end, for every row.
std::string loaderVersion() {
  std::string version = versionText();
  while (!version.empty() && version.back() == '\n') version.pop_back();
  return version;
}

// The line that refuses a --listing which cannot be read as a listing file, read now
// as every cycle will read it; empty when it can, or when there is none.
std::string listingRefusal(const CommandLine& line, FileSystem& files) {
  if (line.listingFile.empty()) return {};
  try {
    files.readFile(line.listingFile);
  } catch (const OperationError& error) {
    return "k731-loader: --listing " + line.listingFile + ": " + causeLine(error) + "\n";
  }
  return {};
}

// Runs the loading cycles on the operator's terminal; returns the exit status.
int runLoader(const CommandLine& line, Workstation& workstation) {
  LinkSettings settings;
  settings.port = line.port.empty() ? firstSerialPort() : line.port;
  if (!line.checkReplies) settings.replyCheck = ReplyCheck::kRegisterOnly;
  SteadyClock clock;
  std::unique_ptr<LineTrace> trace;
  std::unique_ptr<TracingSerialPortOpener> tracingPorts;
  if (!line.traceFile.empty()) {
    try {
      trace = std::make_unique<LineTrace>(workstation.createNamedFile(line.traceFile), clock);
    } catch (const OperationError& error) {
      std::fprintf(stderr, "k731-loader: cannot write the trace: %s\n", error.what());
      return 2;
    }
    tracingPorts = std::make_unique<TracingSerialPortOpener>(workstation.serialPorts(), *trace);
  }
  SerialPortOpener& ports =
      tracingPorts ? static_cast<SerialPortOpener&>(*tracingPorts) : workstation.serialPorts();
  std::unique_ptr<RecordsDirectory> records;
  std::vector<std::string> recordsNotices;
  try {
    records = recordsDirectoryFor(line, clock, trace.get(), recordsNotices);
  } catch (const OperationError& error) {
    std::fprintf(stderr, "k731-loader: --records %s: %s\n", line.recordsDirectory.c_str(),
                 error.what());
    return 2;
  }
  tellNotices(recordsNotices);
  std::unique_ptr<KeptFilesDirectory> backups;
  if (!line.backupDirectory.empty()) {
    try {
      backups = openKeptFilesDirectory(line.backupDirectory);
    } catch (const OperationError& error) {
      std::fprintf(stderr, "k731-loader: --backup %s: %s\n", line.backupDirectory.c_str(),
                   causeLine(error).c_str());
      return 2;
    }
  }
  if (std::string refusal = listingRefusal(line, workstation.files()); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    return 2;
  }
  CycleOptions options;
  options.kind = line.kind;
  options.listingFile = line.listingFile;
  options.backups = backups.get();
  std::unique_ptr<ServiceRecorder> recorder;
  if (records) {
    recorder = std::make_unique<ServiceRecorder>(*records, workstation.files(), clock,
                                                 localTimeNow, loaderVersion());
  }
  FileSystem& cycleFiles = recorder ? recorder->files() : workstation.files();

  std::string fatalReport;
  std::string endReport;
  std::string recordsReport;
  std::string identityReport;
  // A test bench reads no keys: a script's closed input cannot end its run.
  const bool readKeys = !line.once;
  const int status = workstation.runOnConsole(clock, readKeys, [&](Console& console) {
    Program program(console, clock, cycleFiles, ports, settings,
                    OperatorChoices{line.model, line.once}, recorder.get(), options);
    const int runStatus = program.run();
    identityReport = program.identityReport();
    fatalReport = program.fatalReport();
    endReport = program.endReport();
    recordsReport = program.recordsReport();
    return runStatus;
  });  // the terminal has its own modes back here, below the last screen
  if (!endReport.empty()) std::fprintf(stderr, "k731-loader: %s\n", endReport.c_str());
  tellNotices(recordsNotices);
  if (!recordsReport.empty()) std::fprintf(stderr, "k731-loader: %s\n", recordsReport.c_str());
  if (!fatalReport.empty()) std::fprintf(stderr, "k731-loader: fatal: %s\n", fatalReport.c_str());
  if (!identityReport.empty()) std::fputs(identityReport.c_str(), stdout);
  return status;
}

// Runs the program as the command line asks; returns the exit status.
int runProgram(int argc, char** argv) {
  CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::kHelp: std::fputs(usageText().c_str(), stdout); return 0;
    case CommandLine::Action::kVersion: std::fputs(versionText().c_str(), stdout); return 0;
    case CommandLine::Action::kListPorts:
      std::fputs(describeSerialPorts(workstationSerialPorts()).c_str(), stdout);
      return 0;
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "k731-loader: %s\n%s", line.problem.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Action::kRun: break;
  }
  if (std::string refusal = portRefusal(line, serialPortProblem); !refusal.empty()) {
    std::fputs(refusal.c_str(), stderr);
    return 2;
  }
  // Held until the run ends: two loaders in one directory would share its
  // transfer.txt, and each could load the other's controller identity. An
  // identification writes nothing there.
  std::unique_ptr<WorkingDirectoryLock> directoryLock;
  try {
    if (line.kind != CycleKind::kIdentify) directoryLock = lockWorkingDirectory();
  } catch (const OperationError& error) {
    if (error.number() == error_number::kFileAlreadyOpen) {
      std::fprintf(stderr, "k731-loader: %s\n", error.diagnostic().c_str());
    } else {
      std::fprintf(stderr, "k731-loader: cannot hold the working directory: %s\n",
                   causeLine(error).c_str());
    }
    return 2;
  }
  const std::unique_ptr<Workstation> workstation = startWorkstation();
  return runLoader(line, *workstation);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so no way of dying leaves the operator's terminal raw or coloured.
  guardOperatorTerminal();
  // The last resort: what escapes is one line on standard error, after the terminal
  // has got its modes back on the way out, and no abort.
  try {
    return runProgram(argc, argv);
  } catch (const ProgramEnd& end) {
    return end.exitStatus;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "k731-loader: fatal: %s\n", failure.what());
  } catch (...) {
    std::fputs("k731-loader: fatal: an unknown failure\n", stderr);
  }
  return Program::kFatalExitStatus;
}
