// k731-loader: the thin executable over the loader's libraries.
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "cycle/command_line.h"
#include "console/console.h"
#include "platform/operation_error.h"
#include "platform/os_wait.h"
#include "platform/program_end.h"
#include "platform/posix_file_system.h"
#include "console/keyless_terminal.h"
#include "console/posix_terminal.h"
#include "cycle/program.h"
#include "cycle/records_directory.h"
#include "cycle/service_record.h"
#include "cycle/service_recorder.h"
#include "link/line_trace.h"
#include "link/posix_serial_port.h"
#include "link/serial_port_list.h"

namespace {

using namespace k731;

// The records directory of --records, proven writable before the terminal is taken, so
// a refusal is one line on the operator's own terminal; none without --records.
// Throws OperationError when the directory cannot take records.
std::unique_ptr<RecordsDirectory> recordsDirectoryFor(const CommandLine& line, Clock& clock) {
  if (line.recordsDirectory.empty()) return nullptr;
  return openRecordsDirectory(line.recordsDirectory, clock);
}

// Runs the loading cycles on the operator's terminal; returns the exit status.
int runLoader(const CommandLine& line) {
  LinkSettings settings;
  if (!line.port.empty()) settings.port = line.port;
  if (!line.checkReplies) settings.replyCheck = ReplyCheck::kRegisterOnly;
  SteadyClock clock;
  PosixSerialPortOpener serialPorts;
  PosixFileSystem files;
  std::unique_ptr<LineTrace> trace;
  std::unique_ptr<TracingSerialPortOpener> tracingPorts;
  if (!line.traceFile.empty()) {
    try {
      trace = std::make_unique<LineTrace>(files.createNamedFile(line.traceFile), clock);
    } catch (const OperationError& error) {
      std::fprintf(stderr, "k731-loader: cannot write the trace: %s\n", error.what());
      return 2;
    }
    tracingPorts = std::make_unique<TracingSerialPortOpener>(serialPorts, *trace);
  }
  SerialPortOpener& ports =
      tracingPorts ? static_cast<SerialPortOpener&>(*tracingPorts) : serialPorts;
  std::unique_ptr<RecordsDirectory> records;
  try {
    records = recordsDirectoryFor(line, clock);
  } catch (const OperationError& error) {
    std::fprintf(stderr, "k731-loader: --records %s: %s\n", line.recordsDirectory.c_str(),
                 error.what());
    return 2;
  }
  std::unique_ptr<ServiceRecorder> recorder;
  if (records) recorder = std::make_unique<ServiceRecorder>(*records, files, localTimeNow);
  FileSystem& cycleFiles = recorder ? recorder->files() : static_cast<FileSystem&>(files);

  int status = 0;
  std::string fatalReport;
  std::string endReport;
  std::string recordsReport;
  {
    PosixTerminal terminal;
    // A test bench reads no keys: a script's closed input cannot end its run.
    KeylessTerminal keyless(terminal, clock);
    Console console(line.once ? static_cast<Terminal&>(keyless) : terminal, clock);
    // Ctrl+Z gives the operator the terminal as it was; on continuing, the screen
    // comes back whole, whatever the shell wrote over it meanwhile.
    JobControlHooks stops([&terminal] { terminal.suspend(); },
                          [&terminal, &console] {
                            terminal.resume();
                            console.redrawAll();
                          });
    Program program(console, clock, cycleFiles, ports, settings,
                    OperatorChoices{line.model, line.once}, recorder.get());
    status = program.run();
    fatalReport = program.fatalReport();
    endReport = program.endReport();
    recordsReport = program.recordsReport();
  }  // the terminal gets its own modes back here, below the last screen
  if (!endReport.empty()) std::fprintf(stderr, "k731-loader: %s\n", endReport.c_str());
  if (!recordsReport.empty()) std::fprintf(stderr, "k731-loader: %s\n", recordsReport.c_str());
  if (!fatalReport.empty()) std::fprintf(stderr, "k731-loader: fatal: %s\n", fatalReport.c_str());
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
  // A terminal or pipe that went away must end the run through its own error, not
  // kill the program before the port is closed.
  std::signal(SIGPIPE, SIG_IGN);
  installTerminationSignals();
  return runLoader(line);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, so no way of dying leaves the operator's terminal raw or coloured.
  installTerminalRescue();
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
