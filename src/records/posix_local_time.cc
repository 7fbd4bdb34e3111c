#include <time.h>

#include "records/service_record.h"

namespace k731 {

LocalTime localTimeOf(std::time_t moment) {
  struct tm fields {};
  if (::localtime_r(&moment, &fields) == nullptr) return LocalTime{};
  // tm_gmtoff is the offset actually in force at `moment`, summer time included,
  // which the global `timezone` is not.
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,  fields.tm_hour,
                   fields.tm_min,         fields.tm_sec,     fields.tm_gmtoff};
}

LocalTime localTimeNow() { return localTimeOf(::time(nullptr)); }

}  // namespace k731
