#include "cycle/loading_cycle.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "console/console.h"

#include "cycle/backup_identity.h"
#include "cycle/error_screen.h"
#include "cycle/identity_report.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"
#include "platform/terminal_safe_text.h"
#include "identity/controller_identity.h"
#include "identity/identity_readout.h"
#include "link/register_exchange.h"
#include "link/register_link.h"
#include "listing/model_menu.h"
#include "listing/own_transfer_file.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/listing_read_back.h"
#include "monitor/monitor_commands.h"
#include "monitor/read_back_verifier.h"
#include "monitor/transfer_check.h"

namespace k731 {

namespace {

constexpr int kSerialModeRegister = 8;
constexpr int kMonitorModeRegister = 500;

// The records of a transfer file, read as the loader reads them: the file was checked
// whole before, so this cannot fail.
int recordCount(std::string_view transfer) {
  ListingItemReader reader(transfer, kTransferFileName);
  readLoadStartAddress(reader);
  std::string name;
  int count = 0;
  for (; reader.hasUnreadData(); ++count) readRecordToLoad(reader, name);
  return count;
}

}  // namespace

LoadingCycle::LoadingCycle(Console& console, Clock& clock, FileSystem& files,
                           Channels& channels, const LinkSettings& settings,
                           std::string& lastLoadedName, KeyWaits& keyWaits,
                           ControllerWrites& writes, ServiceRecorder* recorder,
                           CycleOptions options)
    : console_(console),
      clock_(clock),
      files_(files),
      channels_(channels),
      settings_(settings),
      lastLoadedName_(lastLoadedName),
      keyWaits_(keyWaits),
      writes_(writes),
      recorder_(recorder),
      options_(std::move(options)) {}

CycleEnd LoadingCycle::run() {
  writes_.current.reset();
  keyWaits_.awaitConnection([this] { showConnectScreen(); });
  showTitle();
  start_ = options_.now();
  if (recorder_ != nullptr) recorder_->beginCycle(settings_.port);
  ControllerLink& link = channels_.link();
  link.openLink(settings_);
  if (recorder_ != nullptr) recorder_->beginReading();
  console_.locate(3, 1);
  console_.writeLine("- READING CONTROLLER INFORMATION: ");

  RegisterExchange registers(link, console_, clock_, settings_.replyCheck);
  IdentityReadout readout(registers, console_);
  ControllerIdentity identity;
  if (!readIdentity(readout, identity)) refuseController(identity);
  if (options_.kind == CycleKind::kIdentify) return identified(identity);

  const std::string listingName = chooseListing(identity);
  checkBackupOwner(identity);
  // From here on the transfer file read is the one written for this controller.
  OwnTransferFile files(files_);
  writeTransfer(files, identity, listingName);
  checkTransferFile(files);
  recordsInTransfer_ = recordCount(files.writtenTransfer());
  console_.stepPause();
  switchToMonitorMode(registers);
  return loadAndVerify(files, link, identity);
}

// From the "C" command on: the backup, the loading and the verification, as the cycle's
// kind asks, then the quit question.
CycleEnd LoadingCycle::loadAndVerify(FileSystem& files, ControllerLink& link,
                                     const ControllerIdentity& identity) {
  MonitorCommands monitor(link);
  monitor.sendStructureCheck(identity.structureCrcText);
  console_.stepPause();
  const bool checkOnly = options_.kind == CycleKind::kVerifyOnly;
  const LoadOutcome loaded = checkOnly ? LoadOutcome{} : backUpAndLoad(files, monitor, identity);
  // A check with a backup keeps what its own reading found: one read serves both.
  std::optional<ListingReadBack> readBack;
  const bool backUpFromCheck = checkOnly && options_.backups != nullptr;
  if (checkOnly) lastLoadedName_ = lastRecordName(files.readFile(kTransferFileName));
  std::vector<std::string> differing;
  const int differences = verifyListing(
      files, monitor, console_, lastLoadedName_, [this] { channels_.closeAllChannels(); },
      [&](int count) {
        if (backUpFromCheck) keepBackup(*readBack, identity);
        endWriting(count == 0 && !checkOnly);
        recordVerdict(loaded, count, differing);
      },
      backUpFromCheck ? &readBack : nullptr, &differing);
  showRecordFailure();
  return CycleEnd{differences == 0, askToQuit(), {}, std::move(differing), recordFailure_};
}

void LoadingCycle::showTitle() {
  console_.clearScreen();
  console_.locate(1, 23);
  console_.writeLine("- K731 Parameter Loader -");
}

void LoadingCycle::showConnectScreen() {
  showTitle();
  console_.writeLine("");
  console_.writeLine("");
  console_.writeLine("Please connect the controller to the COM1, switch on the controller;");
  console_.writeLine("the controller Status must be 'Stop' to load file parameter. ");
  console_.writeLine("Then press any key to continue");
}

// The refusal's row is on the disk before the refusal shows.
void LoadingCycle::refuseController(const ControllerIdentity& identity) {
  const std::string refusal = "listing code \"" + terminalSafeText(identity.listingCode) +
                              "\" is neither " + std::string(kListingCodeMx40) + " nor " +
                              std::string(kListingCodeMx180);
  if (recorder_ != nullptr) {
    recorder_->values().cause = refusal;
    recorder_->endCycle(CycleOutcome::kRefused);
  }
  console_.writeLine("");
  console_.writeLine("");
  console_.writeLine("PARAMETER LISTING NOT RECOGNIZED");
  keyWaits_.awaitKey("Press any key to continue");
  throw ProgramEnd{exit_status::kListingNotRecognised, refusal};
}

// Nothing is written to the controller: no serial-mode or monitor-mode request. The
// identity stays on the screen, and its line goes to standard output once the
// terminal is the operator's again.
CycleEnd LoadingCycle::identified(const ControllerIdentity& identity) {
  channels_.closeAllChannels();
  if (recorder_ != nullptr) recorder_->endCycle(CycleOutcome::kIdentified);
  return CycleEnd{true, true, identityReport(identity, settings_.port), {}, {}};
}

// The model menu picks one of the working directory's listings; a listing the command
// line names (--listing) is shown in its place.
std::string LoadingCycle::chooseListing(const ControllerIdentity& identity) {
  if (options_.listingFile.empty()) {
    // A check asks what it checks against: nothing is loaded for the model.
    const bool checkOnly = options_.kind == CycleKind::kVerifyOnly;
    const int choice = keyWaits_.chooseModel(checkOnly ? kCheckQuestion : kLoadQuestion);
    const std::string name = listingFileName(choice, identity);
    recordListing(choice, name);
    return name;
  }
  console_.writeLine("");
  console_.writeLine("Parameter listing file: " + options_.listingFile);
  recordListing(0, options_.listingFile);
  return options_.listingFile;
}

// Only a load writes into the controller: a check against another controller's backup
// changes nothing. The refusal's row is on the disk before the refusal shows.
void LoadingCycle::checkBackupOwner(const ControllerIdentity& identity) {
  if (options_.listingFile.empty() || options_.kind != CycleKind::kLoad) return;
  const std::optional<BackupIdentity> owner =
      backupIdentityIn(files_.readFile(options_.listingFile));
  const BackupIdentity controller = backupIdentityOf(identity);
  if (!owner || *owner == controller) return;
  const std::string line =
      "backup of " + shownIdentity(*owner) + ", not of " + shownIdentity(controller);
  console_.writeLine("");
  if (options_.force) {
    if (recorder_ != nullptr) recorder_->values().forced = true;
    console_.writeLine("--force: " + line);
    return;
  }
  if (recorder_ != nullptr) recorder_->endCycle(CycleOutcome::kRefused);
  console_.writeLine("BACKUP OF ANOTHER CONTROLLER");
  console_.writeLine(line);
  console_.writeLine("nothing is written; --force loads it all the same");
  keyWaits_.awaitKey("Press any key to continue");
  throw ProgramEnd{exit_status::kListingNotRecognised, line};
}

// A listing of the working directory that is not there names the directory it was
// looked for in, as the operator may not know where the loader runs.
void LoadingCycle::writeTransfer(FileSystem& files, const ControllerIdentity& identity,
                                 const std::string& listingName) {
  try {
    writeTransferFileFrom(files, identity, listingName);
  } catch (const OperationError& error) {
    const bool ownListing = options_.listingFile.empty() && !options_.workingDirectory.empty();
    if (error.number() != error_number::kFileNotFound || !ownListing) throw;
    throw OperationError(error_number::kFileNotFound,
                         listingName + " is not in " + options_.workingDirectory);
  }
}

// The serial-mode request is answered like a register read; the monitor-mode request
// is not answered at all, and from then on the controller speaks monitor commands.
void LoadingCycle::switchToMonitorMode(RegisterLink& registers) {
  console_.writeLine("- Putting the controller in Serial Mode");
  registers.exchangeFrame(buildWriteRequest(kSerialModeRegister, "0"));
  console_.writeLine("- Putting the controller in Monitor Mode");
  console_.stepPause();
  if (options_.kind == CycleKind::kVerifyOnly) {
    console_.writeLine("- Checking Parameter Listing on the Controller: nothing is written");
  } else if (options_.backups != nullptr) {
    console_.writeLine("- Backing up the Controller's Parameters before loading");
  } else {
    console_.writeLine("- Loading Parameter Listing on the Controller");
  }
  registers.sendWithoutReply(buildWriteRequest(kMonitorModeRegister, "1"));
  console_.stepPause();
}

// The backup is on the disk, complete, before the first "E" goes out; a backup that
// cannot be read or kept whole ends the cycle with its box and nothing loaded.
LoadOutcome LoadingCycle::backUpAndLoad(FileSystem& files, MonitorCommands& monitor,
                                        const ControllerIdentity& identity) {
  if (options_.backups != nullptr) {
    const ListingReadBack before = readListingBack(files, monitor, console_);
    keepBackup(before, identity);
    console_.writeLine("");
    console_.writeLine("- Loading Parameter Listing on the Controller");
  }
  // From the first "E" on the controller's memory is being changed: an output that fails
  // now must not leave it part-written and the cycle without its row.
  console_.carryOnWithoutDisplay();
  beginWriting(identity);
  return loadListing(files, monitor, console_, lastLoadedName_,
                     [this](int count) { recordLoaded(count); });
}

// The first "E" follows.
void LoadingCycle::beginWriting(const ControllerIdentity& identity) {
  PartWrite write;
  write.serialNumber = identity.serialNumberText;
  write.recordsInListing = recordsInTransfer_;
  write.port = settings_.port;
  write.backupPath = backupPath_;
  writes_.current = write;
}

// A controller loaded and verified is the listing's again, whatever an earlier cycle
// left in it.
void LoadingCycle::endWriting(bool verifiedOk) {
  if (writes_.current && verifiedOk) {
    std::erase_if(writes_.left, [&](const PartWrite& earlier) {
      return earlier.serialNumber == writes_.current->serialNumber;
    });
  }
  writes_.current.reset();
}

void LoadingCycle::keepBackup(const ListingReadBack& listing, const ControllerIdentity& identity) {
  // The controller it was read from goes with it, so it is never restored into another.
  const std::string name = options_.backups->keepNew(
      keptBackupName(start_, identity.serialNumberText),
      listing.listingText() + backupIdentityLine(backupIdentityOf(identity)));
  const std::string path = options_.backups->path() + "/" + name;
  if (recorder_ != nullptr) recorder_->values().backupFile = path;
  // Named whole, so the command that loads it back works from any directory. A path from
  // the root stays as it is: on Windows it is on the working directory's drive.
  const bool relative = !std::filesystem::path(path).has_root_directory();
  backupPath_ = relative && !options_.workingDirectory.empty()
                    ? options_.workingDirectory + "/" + path
                    : path;
  console_.writeLine("");
  console_.write("  backup kept: " + path);
}

// The advice after a load is to identify the controller just updated; a check updated
// nothing and says so.
bool LoadingCycle::askToQuit() {
  if (options_.kind == CycleKind::kVerifyOnly) {
    console_.writeLine(" THE CONTROLLER WAS CHECKED ONLY: NOTHING WAS WRITTEN TO IT. SWITCH OFF THE "
                       "CONTROLLER");
  } else {
    console_.writeLine(
        " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE THE "
        "UPDATING LEVEL. SWITCH OFF THE CONTROLLER");
  }
  return keyWaits_.askToQuit(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE");
}

// Reads the identity; false for a listing code this loader does not know, whose other
// values are not read. What was read goes into the row however the reading ends: a
// silent controller, a box or a signal leaves the values read before it.
bool LoadingCycle::readIdentity(IdentityReadout& readout, ControllerIdentity& identity) {
  try {
    const bool recognised = readout.readListingCode(identity);
    if (recognised) readout.readIdentityValues(identity);
    recordIdentity(identity);
    return recognised;
  } catch (...) {
    recordIdentity(identity);
    throw;
  }
}

void LoadingCycle::recordIdentity(const ControllerIdentity& identity) {
  if (recorder_ == nullptr) return;
  ServiceRecord& values = recorder_->values();
  values.kind = options_.kind;
  values.listingCode = identity.listingCode;
  values.serialNumber = identity.serialNumberText;
  values.structureCrc = identity.structureCrcText;
  values.modificationLevel = identity.modificationLevelText;
  values.vref = identity.vrefText;
  values.ve = identity.veText;
}

void LoadingCycle::recordListing(int choice, const std::string& listingName) {
  if (recorder_ == nullptr) return;
  recorder_->values().modelChoice = choice;
  recorder_->values().listingFile = listingName;
}

// Counted as the records go, so a loading cut short says how much memory it overwrote.
void LoadingCycle::recordLoaded(int recordsLoaded) {
  if (writes_.current) writes_.current->recordsLoaded = recordsLoaded;
  if (recorder_ == nullptr) return;
  recorder_->values().recordsLoaded = recordsLoaded;
}

// Between the closed channels and the verdict: the row is on the disk before the
// operator reads "- Verify OK". A row or copy that cannot be written does not hide the
// verdict, which is known by now: its failure is said beneath it.
void LoadingCycle::recordVerdict(const LoadOutcome& loaded, int differences,
                                 const std::vector<std::string>& differing) {
  if (recorder_ == nullptr) return;
  ServiceRecord& values = recorder_->values();
  values.differences = differences;
  CycleOutcome outcome = differences == 0 ? CycleOutcome::kVerifyOk : CycleOutcome::kVerifyFailed;
  if (differences != 0) values.cause = verifyFailedCause(differing);
  if (loaded.stoppedOnAbortReply) {
    outcome = CycleOutcome::kAborted;
    const std::string stopped = "the controller stopped the loading (ESC) after " +
                                std::to_string(loaded.recordsLoaded) + " records";
    values.cause = values.cause.empty() ? stopped : stopped + "; " + values.cause;
  }
  try {
    recorder_->endCycle(outcome);
  } catch (const OperationError& failure) {
    recordFailure_ = failure;
  }
}

void LoadingCycle::showRecordFailure() {
  if (!recordFailure_) return;
  console_.writeLine("");
  console_.writeLine("- The record of this cycle could not be kept:");
  console_.writeLine("  error " + causeLine(*recordFailure_));
  if (options_.noteInTrace) {
    options_.noteInTrace("the cycle's record was not kept: error " + causeLine(*recordFailure_));
  }
}

}  // namespace k731
