#pragma once

#include <string>

#include "cycle/channels.h"
#include "cycle/key_waits.h"
#include "records/service_recorder.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "link/controller_link.h"
#include "link/register_link.h"
#include "identity/controller_identity.h"
#include "identity/identity_readout.h"
#include "monitor/listing_loader.h"

namespace k731 {

/// How a loading cycle that came to its quit question ended.
struct CycleEnd {
  bool verifiedOk = false;     ///< the verdict shown was "- Verify OK"
  bool quitRequested = false;  ///< the quit question was answered with "Q" or "q"
};

/// One loading cycle for one controller: connect screen, identity, model choice and
/// transfer file, serial and monitor mode, loading, verification and the quit question.
/// Failures leave as OperationError for the error screen; the ends of the program
/// (refusal, silent controller) leave as ProgramEnd. With a `recorder` (--records) the
/// cycle tells it what it learns; a cycle that reaches the verdict or the refusal has
/// its row on the disk before either shows, and any other that began reading the
/// controller leaves its row for the program to end.
class LoadingCycle {
 public:
  LoadingCycle(Console& console, Clock& clock, FileSystem& files, Channels& channels,
               const LinkSettings& settings, std::string& lastLoadedName, KeyWaits& keyWaits,
               ServiceRecorder* recorder = nullptr);

  /// Runs the cycle from the connect screen on to the answer of the quit question.
  CycleEnd run();

 private:
  void showTitle();
  void showConnectScreen();
  [[noreturn]] void refuseController();
  void switchToMonitorMode(RegisterLink& registers);
  bool askToQuit();
  bool readIdentity(IdentityReadout& readout, ControllerIdentity& identity);
  void recordIdentity(const ControllerIdentity& identity);
  void recordModel(int choice, const ControllerIdentity& identity);
  void recordLoaded(int recordsLoaded);
  void recordVerdict(const LoadOutcome& loaded, int differences);

  Console& console_;
  Clock& clock_;
  FileSystem& files_;
  Channels& channels_;
  const LinkSettings& settings_;
  std::string& lastLoadedName_;
  KeyWaits& keyWaits_;
  ServiceRecorder* recorder_;
};

}  // namespace k731
