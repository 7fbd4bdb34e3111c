#pragma once

#include <string>

#include "cycle/channels.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "link/controller_link.h"
#include "link/register_link.h"

namespace k731 {

/// How a loading cycle that came to its quit question ended.
struct CycleEnd {
  bool verifiedOk = false;     ///< the verdict shown was "- Verify OK"
  bool quitRequested = false;  ///< the quit question was answered with "Q" or "q"
};

/// One loading cycle for one controller: connect screen, identity, model choice and
/// transfer file, serial and monitor mode, loading, verification and the quit question.
/// Failures leave as OperationError for the error screen; the ends of the program
/// (refusal, silent controller) leave as ProgramEnd.
class LoadingCycle {
 public:
  LoadingCycle(Console& console, Clock& clock, FileSystem& files, Channels& channels,
               const LinkSettings& settings, std::string& lastLoadedName);

  /// Runs the cycle from the connect screen on to the answer of the quit question.
  CycleEnd run();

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
