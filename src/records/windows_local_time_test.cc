#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "records/service_record.h"

namespace k731 {
namespace {

// The C runtime of Windows reads TZ as "EST5EDT" with the United States' summer time
// rules built in; the offset must follow the moment as on POSIX.
TEST(LocalTimeOf, TakesTheOffsetOfTheMomentSummerTimeIncluded) {
  ASSERT_EQ(0, _putenv("TZ=EST5EDT"));
  _tzset();
  // 24 December 09:15:03 UTC and 1 July 12:00:00 UTC.
  EXPECT_EQ("2026-12-24T04:15:03-05:00", isoText(localTimeOf(1798103703)));
  EXPECT_EQ("2026-07-01T08:00:00-04:00", isoText(localTimeOf(1782907200)));
  _putenv("TZ=");
  _tzset();
}

}  // namespace
}  // namespace k731
