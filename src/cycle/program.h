#pragma once

#include <string>

#include "cycle/channels.h"
#include "cycle/key_waits.h"
#include "cycle/loading_cycle.h"
#include "records/service_recorder.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "link/controller_link.h"
#include "link/serial_device.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {

/// The program run: loading cycles until the operator quits, every OperationError
/// through the error screen, and the ends of the program with their exit status.
/// On a test bench (OperatorChoices::once) the run is one cycle: its verdict ends it,
/// and so does an error box, with exit_status::kErrorBox.
class Program {
 public:
  /// A failure while the error screen was busy, or an unexpected fault.
  static constexpr int kFatalExitStatus = exit_status::kFatal;

  /// With a `recorder` (--records), `files` must be the recorder's files(), and every
  /// cycle that began reading the controller leaves its row: the cycle itself at its
  /// verdict or refusal, the program before an error box shows and when the program ends.
  Program(Console& console, Clock& clock, FileSystem& files, SerialPortOpener& ports,
          LinkSettings settings, OperatorChoices choices = {},
          ServiceRecorder* recorder = nullptr, CycleOptions options = {});

  /// Runs until the program ends; returns the exit status (exit_status): after a quit,
  /// the verdict of the cycle that asked. Every channel is closed on return, whichever
  /// way the run ended. A terminal smaller than the screens is refused (kRefused, the
  /// reason in endReport) before anything is shown. A display that failed once the
  /// loading had begun, which the cycle outlived unseen, ends the run with
  /// kFatalExitStatus and its cause in fatalReport (a signal's status stays); a fault
  /// leaves the cycle's row as an interruption.
  int run();
  /// The fatal report when run() ended with kFatalExitStatus, for standard error
  /// once the terminal is back in its own modes.
  const std::string& fatalReport() const { return fatalReport_; }
  /// Why the program ended, for every end but a quit after "- Verify OK": the causes
  /// behind "CONTROLLER DOES NOT RESPOND", the refused listing code, the differing
  /// records of the last "- Verify Failed", the error box of a test bench, the end of
  /// the keyboard input, a signal, a terminal too small. For standard error likewise,
  /// a line or two ('\n' apart).
  const std::string& endReport() const { return endReport_; }
  /// Why the last cycle's row could not be written as the program ended, for standard
  /// error likewise; empty when it was, or when there was none to write.
  const std::string& recordsReport() const { return recordsReport_; }
  /// With --identify, the identity line for standard output once the terminal is back;
  /// empty when no identity was read.
  const std::string& identityReport() const { return identityReport_; }
  /// Every controller the run left part-written (a box, a signal, the keyboard gone
  /// after its first "E" and before its verdict) and did not load and verify again
  /// later, with its backup and the command that loads it back: finished lines for
  /// standard error; empty when there is none.
  std::string partWrittenReport() const;

 private:
  /// The exit status of the quit that ended the cycles.
  int runCycles();
  /// The error for the box: `error`, once its row is on the disk, or the failure that
  /// kept the row from it.
  OperationError recordErrorBox(const OperationError& error);
  /// The row of a cycle that the end of the program with `exitStatus` cut short.
  void recordEnd(int exitStatus);
  /// The cycle now loading, if any, ends before its verdict: its controller is left
  /// part-written. Returns the short form for the error screen's cause row, or empty.
  std::string leavePartWritten();
  /// The whole of `text` into the line trace, a note a line.
  void noteInTrace(const std::string& text) const;

  Console& console_;
  Clock& clock_;
  FileSystem& files_;
  LinkSettings settings_;
  KeyWaits keyWaits_;
  ServiceRecorder* recorder_;
  Channels channels_;
  ControllerWrites writes_;
  std::string lastLoadedName_;
  std::string fatalReport_;
  std::string endReport_;
  std::string recordsReport_;
  CycleOptions options_;
  std::string identityReport_;
};

}  // namespace k731
