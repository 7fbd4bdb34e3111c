#include <time.h>

#include "records/service_record.h"

namespace k731 {

LocalTime localTimeOf(std::time_t moment) {
  struct tm fields {};
  if (localtime_s(&fields, &moment) != 0) return LocalTime{};
  // The offset in force at `moment`, summer time included: the local fields read as
  // if they were UTC, less the moment itself.
  struct tm asUtc = fields;
  const std::time_t shifted = _mkgmtime(&asUtc);
  const long offset = shifted == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(shifted - moment);
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                   fields.tm_min,         fields.tm_sec,     offset};
}

LocalTime localTimeNow() { return localTimeOf(::time(nullptr)); }

}  // namespace k731
