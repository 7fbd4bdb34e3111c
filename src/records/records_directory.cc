#include "records/records_directory.h"

namespace k731 {

std::string movedAsideRecordsName(int take) { return "cycles-" + std::to_string(take) + ".csv"; }

std::string movedAsideNotice(const std::string& movedTo) {
  return "cycles.csv does not begin with this loader's header; moved aside whole to " +
         movedTo + ", and a new cycles.csv begun";
}

}  // namespace k731
