#include "cycle/program.h"

#include "console/console.h"

#include <exception>
#include <string>
#include <utility>

#include "cycle/error_screen.h"
#include "cycle/loading_cycle.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {

Program::Program(Console& console, Clock& clock, FileSystem& files, SerialPortOpener& ports,
                 LinkSettings settings)
    : console_(console),
      clock_(clock),
      files_(files),
      settings_(std::move(settings)),
      channels_(ports, clock) {}

int Program::run() {
  // Screens on a smaller terminal come out garbled; nothing is shown before this.
  if (std::string problem = console_.terminalSizeProblem(); !problem.empty()) {
    endReport_ = std::move(problem);
    return exit_status::kRefused;
  }
  int status = exit_status::kFatal;
  try {
    status = runCycles();
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
    endReport_ = end.report;
  } catch (const std::exception& fault) {
    fatalReport_ = fault.what();
    status = kFatalExitStatus;
  }
  channels_.closeAllChannels();
  return status;
}

// An error number the steps pass over (57) cannot arrive here: the link and the
// monitor commands carry on from it where it happens. Should one arrive, it gets the
// box like any other failure, since the step it came from can no longer go on.
// The quit question follows the verdict in the same cycle, so the cycle that asked
// it has the last verdict the operator saw.
int Program::runCycles() {
  ErrorScreen errorScreen(console_, [this] { channels_.closeAllChannels(); });
  for (;;) {
    try {
      LoadingCycle cycle(console_, clock_, files_, channels_, settings_, lastLoadedName_);
      const CycleEnd end = cycle.run();
      if (end.quitRequested) {
        return end.verifiedOk ? exit_status::kVerifiedOk : exit_status::kVerifyFailed;
      }
    } catch (const OperationError& error) {
      errorScreen.show(error);
    }
  }
}

}  // namespace k731
