#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "records/service_record.h"

namespace k731 {
namespace {

// Sets TZ for one test and puts the earlier setting back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* earlier = ::getenv("TZ")) earlier_ = earlier;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (earlier_) {
      ::setenv("TZ", earlier_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> earlier_;
};

std::time_t utcMoment(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return ::timegm(&fields);
}

TEST(LocalTimeOf, TakesTheOffsetOfTheMomentSummerTimeIncluded) {
  TimeZone centralEurope("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::time_t moment;
    const char* iso;
  };
  const Case cases[] = {
      {utcMoment(2026, 12, 24, 9, 15, 3), "2026-12-24T10:15:03+01:00"},
      {utcMoment(2026, 7, 1, 8, 0, 0), "2026-07-01T10:00:00+02:00"},
      // the last second of winter time and the first of summer time, 29 March 2026
      {utcMoment(2026, 3, 29, 0, 59, 59), "2026-03-29T01:59:59+01:00"},
      {utcMoment(2026, 3, 29, 1, 0, 0), "2026-03-29T03:00:00+02:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(c.iso, isoText(localTimeOf(c.moment)));
  }
  TimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ("2026-12-24T04:15:03-05:00", isoText(localTimeOf(utcMoment(2026, 12, 24, 9, 15, 3))));
}

}  // namespace
}  // namespace k731
