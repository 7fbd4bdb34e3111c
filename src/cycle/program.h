#pragma once

#include <string>

#include "cycle/channels.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "link/controller_link.h"
#include "link/serial_device.h"
#include "platform/program_end.h"

namespace k731 {

/// The program run: loading cycles until the operator quits, every OperationError
/// through the error screen, and the ends of the program with their exit status.
class Program {
 public:
  /// A failure while the error screen was busy, or an unexpected fault.
  static constexpr int kFatalExitStatus = exit_status::kFatal;

  Program(Console& console, Clock& clock, FileSystem& files, SerialPortOpener& ports,
          LinkSettings settings);

  /// Runs until the program ends; returns the exit status (exit_status): after a quit,
  /// the verdict of the cycle that asked. Every channel is closed on return, whichever
  /// way the run ended. A terminal smaller than the screens is refused (kRefused, the
  /// reason in endReport) before anything is shown.
  int run();
  /// The fatal report when run() ended with kFatalExitStatus, for standard error
  /// once the terminal is back in its own modes.
  const std::string& fatalReport() const { return fatalReport_; }
  /// Why an end of the program came, when the screen does not say all of it (the
  /// causes behind "CONTROLLER DOES NOT RESPOND", a terminal too small), for standard
  /// error likewise.
  const std::string& endReport() const { return endReport_; }

 private:
  /// The exit status of the quit that ended the cycles.
  int runCycles();

  Console& console_;
  Clock& clock_;
  FileSystem& files_;
  LinkSettings settings_;
  Channels channels_;
  std::string lastLoadedName_;
  std::string fatalReport_;
  std::string endReport_;
};

}  // namespace k731
