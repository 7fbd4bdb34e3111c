#pragma once

#include <string>

#include "cycle/channels.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "link/controller_link.h"
#include "link/register_link.h"

namespace k731 {

/// One loading cycle for one controller: connect screen, identity, model choice and
/// transfer file, serial and monitor mode, loading, verification and the quit question.
/// Failures leave as OperationError for the error screen; the ends of the program
/// (refusal, silent controller) leave as ProgramEnd.
class LoadingCycle {
 public:
  LoadingCycle(Console& console, Clock& clock, FileSystem& files, Channels& channels,
               const LinkSettings& settings, std::string& lastLoadedName);

  /// Runs the cycle from the connect screen on. True when the operator answered the
  /// quit question with "Q" or "q".
  bool run();

 private:
  void showTitle();
  void showConnectScreen();
  [[noreturn]] void refuseController();
  void switchToMonitorMode(RegisterLink& registers);
  bool askToQuit();

  Console& console_;
  Clock& clock_;
  FileSystem& files_;
  Channels& channels_;
  const LinkSettings& settings_;
  std::string& lastLoadedName_;
};

}  // namespace k731
