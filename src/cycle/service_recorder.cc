#include "cycle/service_recorder.h"

#include "listing/transfer_file.h"
#include "monitor/read_back_verifier.h"

namespace k731 {

ServiceRecorder::ServiceRecorder(RecordsDirectory& directory, FileSystem& files,
                                 std::function<LocalTime()> now)
    : directory_(directory), now_(std::move(now)), cycleFiles_(files) {}

void ServiceRecorder::beginCycle(std::string_view port) {
  cycleFiles_.created.clear();
  record_ = ServiceRecord{};
  record_.port = std::string(port);
  record_.start = now_();
  rowDue_ = false;
}

void ServiceRecorder::endCycle(CycleOutcome outcome, int errorNumber) {
  if (!rowDue_) return;
  rowDue_ = false;
  record_.end = now_();
  record_.outcome = outcome;
  record_.errorNumber = outcome == CycleOutcome::kErrorBox ? errorNumber : 0;
  // Only a cycle that reached the verification, which creates the report, keeps
  // copies; and the copies go first, so a row on the disk has its copies beside it.
  if (cycleFiles_.created.count(kReportFileName) != 0) {
    keepCopy(kTransferFileName, keptTransferName(record_.start, record_.serialNumber));
    keepCopy(kReportFileName, keptReportName(record_.start, record_.serialNumber));
  }
  directory_.appendRow(serviceRecordRow(record_));
}

void ServiceRecorder::keepCopy(const std::string& name, const std::string& copyName) {
  if (cycleFiles_.created.count(name) == 0) return;
  directory_.keepCopy(copyName, cycleFiles_.readFile(name));
}

}  // namespace k731
