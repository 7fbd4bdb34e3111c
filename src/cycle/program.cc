#include "cycle/program.h"

#include "console/console.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "cycle/end_report.h"
#include "cycle/error_screen.h"
#include "cycle/loading_cycle.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {

Program::Program(Console& console, Clock& clock, FileSystem& files, SerialPortOpener& ports,
                 LinkSettings settings, OperatorChoices choices, ServiceRecorder* recorder,
                 CycleOptions options)
    : console_(console),
      clock_(clock),
      files_(files),
      settings_(std::move(settings)),
      keyWaits_(console, clock, choices),
      recorder_(recorder),
      channels_(ports, clock),
      options_(std::move(options)) {}

int Program::run() {
  // Screens on a smaller terminal come out garbled; nothing is shown before this.
  if (std::string problem = console_.terminalSizeProblem(); !problem.empty()) {
    endReport_ = "terminal: " + problem;
    return exit_status::kRefused;
  }
  int status = exit_status::kFatal;
  try {
    status = runCycles();
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
    endReport_ = end.report.empty() ? endReportFor(status) : end.report;
    // A test bench's box is in the trace already, noted as it showed.
    if (status != exit_status::kErrorBox) noteInTrace(endReport_);
    leavePartWritten();
    recordEnd(status);
  } catch (const std::exception& fault) {
    fatalReport_ = fault.what();
    noteInTrace("fatal: " + fatalReport_);
    leavePartWritten();
    status = kFatalExitStatus;
    recordEnd(status);
  }
  channels_.closeAllChannels();
  if (!console_.displayLost().empty() && status < exit_status::kSignalBase) {
    status = kFatalExitStatus;
    fatalReport_ = console_.displayLost() + "\n" +
                   (recorder_ != nullptr ? "the cycle ran on unseen; its verdict is in the records row"
                                         : "the cycle ran on unseen to its end");
  }
  return status;
}

std::string Program::partWrittenReport() const {
  std::string report;
  for (const PartWrite& write : writes_.left) report += k731::partWrittenReport(write);
  return report;
}

std::string Program::leavePartWritten() {
  if (!writes_.current) return {};
  const PartWrite write = *writes_.current;
  writes_.current.reset();
  writes_.left.push_back(write);
  noteInTrace(partWrittenText(write));
  return partWrittenCause(write);
}

void Program::noteInTrace(const std::string& text) const {
  if (!options_.noteInTrace || text.empty()) return;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    options_.noteInTrace("cause: " + text.substr(start, end - start));
    start = end + 1;
  }
}

// An error number the steps pass over (57) cannot arrive here: the link and the
// monitor commands carry on from it where it happens. Should one arrive, it gets the
// box like any other failure, since the step it came from can no longer go on.
// The quit question follows the verdict in the same cycle, so the cycle that asked
// it has the last verdict the operator saw.
int Program::runCycles() {
  ErrorScreen errorScreen(console_, [this] { channels_.closeAllChannels(); }, keyWaits_);
  for (;;) {
    try {
      LoadingCycle cycle(console_, clock_, files_, channels_, settings_, lastLoadedName_,
                         keyWaits_, writes_, recorder_, options_);
      const CycleEnd end = cycle.run();
      identityReport_ = end.identityReport;
      if (!end.quitRequested) continue;
      endReport_ = end.verifiedOk ? "" : verifyFailedReport(end.differingNames);
      // A script must not take a cycle whose record is missing as recorded.
      if (end.recordFailure) {
        endReport_ = (end.verifiedOk ? std::string("verified OK") : endReport_) +
                     "\nthe cycle's record was not kept: error " + causeLine(*end.recordFailure);
        return exit_status::kErrorBox;
      }
      return end.verifiedOk ? exit_status::kVerifiedOk : exit_status::kVerifyFailed;
    } catch (const OperationError& error) {
      const OperationError shown = recordErrorBox(error);
      noteInTrace("error " + causeLine(shown));
      errorScreen.show(shown, leavePartWritten());
      if (keyWaits_.boxEndsRun()) {
        throw ProgramEnd{exit_status::kErrorBox, "error " + causeLine(shown)};
      }
    }
  }
}

// A records directory that fails is never passed over: its failure takes the box.
OperationError Program::recordErrorBox(const OperationError& error) {
  if (recorder_ == nullptr) return error;
  recorder_->values().cause = causeLine(error);
  try {
    recorder_->endCycle(CycleOutcome::kErrorBox, error.number());
  } catch (const OperationError& recording) {
    return recording;
  }
  return error;
}

// A cycle the end of the program cut short: a silent controller, or an interruption
// (a signal, the keyboard gone). Every other end comes after its row, or before the
// controller was read, and the recorder then has nothing to write.
void Program::recordEnd(int exitStatus) {
  if (recorder_ == nullptr) return;
  const CycleOutcome outcome = exitStatus == exit_status::kControllerSilent
                                   ? CycleOutcome::kNoResponse
                                   : CycleOutcome::kInterrupted;
  recorder_->values().cause = endReport_.empty() ? "fatal: " + fatalReport_ : endReport_;
  try {
    recorder_->endCycle(outcome);
  } catch (const OperationError& error) {
    recordsReport_ = std::string("the cycle's row was not written: ") + error.what();
  } catch (const ProgramEnd&) {
    recordsReport_ = "the cycle's row was not written: a second signal came meanwhile";
  }
}

}  // namespace k731
