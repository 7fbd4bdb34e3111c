// k731-loader: the thin executable over the loader's libraries.
#include <cstdio>
#include <string>
#include <vector>

#include "cycle/clock.h"
#include "cycle/command_line.h"
#include "cycle/console.h"
#include "cycle/os_wait.h"
#include "cycle/posix_file_system.h"
#include "cycle/posix_terminal.h"
#include "cycle/program.h"
#include "link/posix_serial_port.h"

int main(int argc, char** argv) {
  using namespace k731;
  CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::kHelp: std::fputs(usageText().c_str(), stdout); return 0;
    case CommandLine::Action::kVersion: std::fputs(versionText().c_str(), stdout); return 0;
    case CommandLine::Action::kUsageError:
      std::fprintf(stderr, "k731-loader: %s\n%s", line.problem.c_str(), usageText().c_str());
      return 2;
    case CommandLine::Action::kRun: break;
  }

  installTerminationSignals();
  LinkSettings settings;
  if (!line.port.empty()) settings.port = line.port;
  int status = 0;
  std::string fatalReport;
  {
    PosixTerminal terminal;
    SteadyClock clock;
    Console console(terminal, clock);
    PosixFileSystem files;
    PosixSerialPortOpener ports;
    Program program(console, clock, files, ports, settings);
    status = program.run();
    fatalReport = program.fatalReport();
  }  // the terminal gets its own modes back here, below the last screen
  if (!fatalReport.empty()) std::fprintf(stderr, "k731-loader: fatal: %s\n", fatalReport.c_str());
  return status;
}
