#include "records/service_recorder.h"

#include "listing/transfer_file.h"
#include "monitor/read_back_verifier.h"

namespace k731 {

namespace {

// More cycles of one controller within one second than any bench runs; past them the
// directory is taken to be refusing every name.
constexpr int kMostTakes = 999;

}  // namespace

ServiceRecorder::ServiceRecorder(RecordsDirectory& directory, FileSystem& files, Clock& clock,
                                 std::function<LocalTime()> now, std::string loaderVersion,
                                 std::string workstation)
    : directory_(directory),
      clock_(clock),
      now_(std::move(now)),
      loaderVersion_(std::move(loaderVersion)),
      workstation_(std::move(workstation)),
      cycleFiles_(files) {}

void ServiceRecorder::beginCycle(std::string_view port) {
  cycleFiles_.created.clear();
  record_ = ServiceRecord{};
  record_.port = std::string(port);
  record_.loaderVersion = loaderVersion_;
  record_.workstation = workstation_;
  record_.start = now_();
  startedAt_ = clock_.now();
  rowDue_ = false;
}

void ServiceRecorder::endCycle(CycleOutcome outcome, int errorNumber) {
  if (!rowDue_) return;
  rowDue_ = false;
  record_.end = now_();
  record_.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - startedAt_);
  record_.outcome = outcome;
  record_.errorNumber = outcome == CycleOutcome::kErrorBox ? errorNumber : 0;
  // Only a cycle that reached the verification, which creates the report, keeps
  // copies; and the copies go first, so a row on the disk has its copies beside it.
  copyFailure_.reset();
  if (cycleFiles_.created.count(kReportFileName) != 0) keepCopies();
  directory_.appendRow(serviceRecordRow(record_));
  if (copyFailure_) throw *copyFailure_;
}

// Both copies under one stem, the first that is free for the transfer file: another
// loader's cycle that began in the same second on a controller of the same serial
// number keeps its copies apart.
void ServiceRecorder::keepCopies() {
  int take = 1;
  if (cycleFiles_.created.count(kTransferFileName) != 0) {
    record_.transferCopy = keepCopy(kTransferFileName, kKeptTransferEnding, take);
  }
  record_.reportCopy = keepCopy(kReportFileName, kKeptReportEnding, take);
}

// The name the copy of `name` was kept under, from the `take`-th on; or "error NN",
// the failure kept for the cycle's end.
std::string ServiceRecorder::keepCopy(const std::string& name, std::string_view ending,
                                      int& take) {
  try {
    const std::string content = cycleFiles_.readFile(name);
    for (; take <= kMostTakes; ++take) {
      const std::string copy = keptCopyStem(record_.start, record_.serialNumber, take) +
                               std::string(ending);
      if (directory_.keepCopy(copy, content)) return copy;
    }
    throw OperationError(error_number::kPathFileAccess,
                         name + ": no free name for its copy in the records directory");
  } catch (const OperationError& error) {
    if (!copyFailure_) copyFailure_ = error;
    return "error " + std::to_string(error.number());
  }
}

}  // namespace k731
