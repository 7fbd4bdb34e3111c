#include "cycle/fake_records_directory.h"

#include "cycle/service_record.h"
#include "platform/operation_error.h"

namespace k731 {

void FakeRecordsDirectory::appendRow(std::string_view row) {
  if (failWith) throw OperationError(*failWith, "cycles.csv: cannot store");
  stored.push_back({kCycleRecordsFileName, std::string(row)});
}

void FakeRecordsDirectory::keepCopy(const std::string& name, std::string_view content) {
  if (failWith) throw OperationError(*failWith, name + ": cannot store");
  stored.push_back({name, std::string(content)});
}

}  // namespace k731
