#include "cycle/loading_cycle.h"

#include "console/console.h"

#include "platform/program_end.h"
#include "identity/controller_identity.h"
#include "identity/identity_readout.h"
#include "link/register_exchange.h"
#include "link/register_link.h"
#include "listing/own_transfer_file.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/monitor_commands.h"
#include "monitor/read_back_verifier.h"
#include "monitor/transfer_check.h"

namespace k731 {

namespace {

constexpr int kSerialModeRegister = 8;
constexpr int kMonitorModeRegister = 500;

}  // namespace

LoadingCycle::LoadingCycle(Console& console, Clock& clock, FileSystem& files,
                           Channels& channels, const LinkSettings& settings,
                           std::string& lastLoadedName, KeyWaits& keyWaits,
                           ServiceRecorder* recorder)
    : console_(console),
      clock_(clock),
      files_(files),
      channels_(channels),
      settings_(settings),
      lastLoadedName_(lastLoadedName),
      keyWaits_(keyWaits),
      recorder_(recorder) {}

CycleEnd LoadingCycle::run() {
  keyWaits_.awaitConnection([this] { showConnectScreen(); });
  showTitle();
  if (recorder_ != nullptr) recorder_->beginCycle(settings_.port);
  ControllerLink& link = channels_.link();
  link.openLink(settings_);
  if (recorder_ != nullptr) recorder_->beginReading();
  console_.locate(3, 1);
  console_.writeLine("- READING CONTROLLER INFORMATION: ");

  RegisterExchange registers(link, console_, clock_, settings_.replyCheck);
  IdentityReadout readout(registers, console_);
  ControllerIdentity identity;
  if (!readIdentity(readout, identity)) refuseController();

  const int choice = keyWaits_.chooseModel();
  recordModel(choice, identity);
  // From here on the transfer file read is the one written for this controller.
  OwnTransferFile files(files_);
  writeTransferFile(files, identity, choice);
  checkTransferFile(files);
  console_.stepPause();
  switchToMonitorMode(registers);

  MonitorCommands monitor(link);
  monitor.sendStructureCheck(identity.structureCrcText);
  console_.stepPause();
  const LoadOutcome loaded = loadListing(files, monitor, console_, lastLoadedName_,
                                         [this](int count) { recordLoaded(count); });
  const int differences = verifyListing(
      files, monitor, console_, lastLoadedName_, [this] { channels_.closeAllChannels(); },
      [this, &loaded](int count) { recordVerdict(loaded, count); });
  return CycleEnd{differences == 0, askToQuit()};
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
void LoadingCycle::refuseController() {
  if (recorder_ != nullptr) recorder_->endCycle(CycleOutcome::kRefused);
  console_.writeLine("");
  console_.writeLine("");
  console_.writeLine("PARAMETER LISTING NOT RECOGNIZED");
  keyWaits_.awaitKey("Press any key to continue");
  throw ProgramEnd{exit_status::kListingNotRecognised};
}

// The serial-mode request is answered like a register read; the monitor-mode request
// is not answered at all, and from then on the controller speaks monitor commands.
void LoadingCycle::switchToMonitorMode(RegisterLink& registers) {
  console_.writeLine("- Putting the controller in Serial Mode");
  registers.exchangeFrame(buildWriteRequest(kSerialModeRegister, "0"));
  console_.writeLine("- Putting the controller in Monitor Mode");
  console_.stepPause();
  console_.writeLine("- Loading Parameter Listing on the Controller");
  registers.sendWithoutReply(buildWriteRequest(kMonitorModeRegister, "1"));
  console_.stepPause();
}

bool LoadingCycle::askToQuit() {
  console_.writeLine(
      " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE THE "
      "UPDATING LEVEL. SWITCH OFF THE CONTROLLER");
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
  values.listingCode = identity.listingCode;
  values.serialNumber = identity.serialNumberText;
  values.structureCrc = identity.structureCrcText;
  values.modificationLevel = identity.modificationLevelText;
  values.vref = identity.vrefText;
  values.ve = identity.veText;
}

void LoadingCycle::recordModel(int choice, const ControllerIdentity& identity) {
  if (recorder_ == nullptr) return;
  recorder_->values().modelChoice = choice;
  recorder_->values().listingFile = listingFileName(choice, identity);
}

// Counted as the records go, so a loading cut short says how much memory it overwrote.
void LoadingCycle::recordLoaded(int recordsLoaded) {
  if (recorder_ == nullptr) return;
  recorder_->values().recordsLoaded = recordsLoaded;
}

// Between the closed channels and the verdict: the row is on the disk before the
// operator reads "- Verify OK", and a row that cannot be written gives its box instead.
void LoadingCycle::recordVerdict(const LoadOutcome& loaded, int differences) {
  if (recorder_ == nullptr) return;
  recorder_->values().differences = differences;
  CycleOutcome outcome = differences == 0 ? CycleOutcome::kVerifyOk : CycleOutcome::kVerifyFailed;
  if (loaded.stoppedOnAbortReply) outcome = CycleOutcome::kAborted;
  recorder_->endCycle(outcome);
}

}  // namespace k731
