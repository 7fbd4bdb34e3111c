#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cycle/channels.h"
#include "cycle/end_report.h"
#include "cycle/key_waits.h"
#include "records/service_record.h"
#include "records/service_recorder.h"
#include "platform/clock.h"
#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "platform/kept_files_directory.h"
#include "platform/operation_error.h"
#include "link/controller_link.h"
#include "link/register_link.h"
#include "identity/controller_identity.h"
#include "identity/identity_readout.h"
#include "monitor/listing_loader.h"
#include "monitor/listing_read_back.h"
#include "monitor/monitor_commands.h"

namespace k731 {

/// What the cycles of a run have written into controllers and not finished, kept by the
/// program across cycles, since a failure leaves its cycle before the program hears of it.
struct ControllerWrites {
  /// The cycle now loading: from its first "E" to its verdict; none before or after.
  std::optional<PartWrite> current;
  /// Controllers that earlier cycles of the run left part-written, not loaded and
  /// verified again since, in the order they were left.
  std::vector<PartWrite> left;
};

/// What the command line asks of every cycle beyond the operator's part.
struct CycleOptions {
  CycleKind kind = CycleKind::kLoad;  ///< --verify-only, --identify
  std::string listingFile;            ///< --listing: loaded in place of the model's listing
  /// --force: a --listing that is the backup of another controller is loaded all the same.
  bool force = false;
  /// --backup: where the controller's values are kept before loading; none: no backup.
  KeptFilesDirectory* backups = nullptr;
  /// The wall-clock time, for the backup's name.
  std::function<LocalTime()> now = localTimeNow;
  /// The working directory as an absolute path, named when a listing is not there.
  std::string workingDirectory;
  /// Takes the whole text of every cause and of what a cycle left behind, for the line
  /// trace (--trace); none without a trace.
  std::function<void(const std::string& text)> noteInTrace;
};

/// How a loading cycle that came to its quit question ended.
struct CycleEnd {
  bool verifiedOk = false;     ///< the verdict shown was "- Verify OK"
  bool quitRequested = false;  ///< the quit question was answered with "Q" or "q"
  std::string identityReport;  ///< --identify: the line for standard output
  std::vector<std::string> differingNames;  ///< the records the verification found different
  /// The failure that kept the cycle's row or a copy from the records directory after
  /// the verdict was known; the verdict showed all the same, with this beneath it.
  std::optional<OperationError> recordFailure;
};

/// One loading cycle for one controller: connect screen, identity, model choice and
/// transfer file, serial and monitor mode, loading, verification and the quit question.
/// --verify-only leaves out the loading, --identify everything after the identity;
/// --backup reads the controller's values into a backup before anything is loaded.
/// A --listing that is the backup of another controller ends the program as a refused
/// controller does, before the serial mode, unless --force.
/// Failures leave as OperationError for the error screen; the ends of the program
/// (refusal, silent controller) leave as ProgramEnd. With a `recorder` (--records) the
/// cycle tells it what it learns; a cycle that reaches the verdict or the refusal has
/// its row on the disk before either shows, and any other that began reading the
/// controller leaves its row for the program to end.
class LoadingCycle {
 public:
  /// `writes` belongs to the program run: the cycle says in it how far it has loaded
  /// its controller, until the verdict.
  LoadingCycle(Console& console, Clock& clock, FileSystem& files, Channels& channels,
               const LinkSettings& settings, std::string& lastLoadedName, KeyWaits& keyWaits,
               ControllerWrites& writes, ServiceRecorder* recorder = nullptr,
               CycleOptions options = {});

  /// Runs the cycle from the connect screen on to the answer of the quit question, or
  /// with --identify to the identity read.
  CycleEnd run();

 private:
  void showTitle();
  void showConnectScreen();
  [[noreturn]] void refuseController(const ControllerIdentity& identity);
  CycleEnd identified(const ControllerIdentity& identity);
  std::string chooseListing(const ControllerIdentity& identity);
  /// A --listing kept as the backup of another controller is refused before anything
  /// is written to this one, unless --force.
  void checkBackupOwner(const ControllerIdentity& identity);
  void writeTransfer(FileSystem& files, const ControllerIdentity& identity,
                     const std::string& listingName);
  void switchToMonitorMode(RegisterLink& registers);
  CycleEnd loadAndVerify(FileSystem& files, ControllerLink& link,
                         const ControllerIdentity& identity);
  /// Loads the transfer file, with its backup first when one is asked for; returns what
  /// the loading did.
  LoadOutcome backUpAndLoad(FileSystem& files, MonitorCommands& monitor,
                            const ControllerIdentity& identity);
  /// Keeps `listing` as the cycle's backup and says where on the screen.
  void keepBackup(const ListingReadBack& listing, const ControllerIdentity& identity);
  bool askToQuit();
  bool readIdentity(IdentityReadout& readout, ControllerIdentity& identity);
  void recordIdentity(const ControllerIdentity& identity);
  void recordListing(int choice, const std::string& listingName);
  void recordLoaded(int recordsLoaded);
  void recordVerdict(const LoadOutcome& loaded, int differences,
                     const std::vector<std::string>& differing);
  /// Says beneath the verdict that the cycle's record could not be kept.
  void showRecordFailure();
  /// From the first "E" on: the controller is being written.
  void beginWriting(const ControllerIdentity& identity);
  /// The verdict is known: the controller is no longer left part-written.
  void endWriting(bool verifiedOk);

  Console& console_;
  Clock& clock_;
  FileSystem& files_;
  Channels& channels_;
  const LinkSettings& settings_;
  std::string& lastLoadedName_;
  KeyWaits& keyWaits_;
  ControllerWrites& writes_;
  ServiceRecorder* recorder_;
  CycleOptions options_;
  LocalTime start_;
  int recordsInTransfer_ = 0;
  std::string backupPath_;
  std::optional<OperationError> recordFailure_;
};

}  // namespace k731
