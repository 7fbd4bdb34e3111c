#include "records/fake_records_directory.h"

#include <algorithm>

#include "records/service_record.h"
#include "platform/operation_error.h"

namespace k731 {

void FakeRecordsDirectory::appendRow(std::string_view row) {
  if (failWith) throw OperationError(*failWith, "cycles.csv: cannot store");
  stored.push_back({kCycleRecordsFileName, std::string(row)});
}

bool FakeRecordsDirectory::keepCopy(const std::string& name, std::string_view content) {
  if (failCopiesWith) throw OperationError(*failCopiesWith, name + ": cannot store");
  if (failWith) throw OperationError(*failWith, name + ": cannot store");
  const bool taken = std::any_of(stored.begin(), stored.end(),
                                 [&](const Stored& file) { return file.name == name; });
  if (taken) return false;
  stored.push_back({name, std::string(content)});
  return true;
}

}  // namespace k731
