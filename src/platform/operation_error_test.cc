#include "platform/operation_error.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace k731 {
namespace {

TEST(ErrorTableTest, OnlyTheSerialLineErrorIsPassedOver) {
  EXPECT_TRUE(isPassedOver(OperationError(57)));
  for (int number : {5, 6, 24, 25, 53, 55, 61, 62, 68, 69, 70, 75}) {
    EXPECT_FALSE(isPassedOver(OperationError(number))) << number;
  }
}

// The cause below the box gives each number's meaning; none the loader raises is unknown.
TEST(ErrorTableTest, EveryNumberRaisedHasItsOwnMeaning) {
  using namespace error_number;
  const int numbers[] = {kArgumentOutOfRange, kNumberTooLarge, kTypeMismatch, kDeviceTimeout,
                         kDeviceFault, kBadFileName, kFileNotFound, kBadFileMode, kFileAlreadyOpen,
                         kDeviceIoError, kDiskFull, kInputPastEnd, kInvalidFileName,
                         kTooManyFiles, kDeviceUnavailable, kBufferOverflow, kPermissionDenied,
                         kDiskNotReady, kDiskMediaError, kPathFileAccess, kPathNotFound};
  std::set<std::string_view> meanings;
  for (int number : numbers) {
    EXPECT_NE("unknown error", errorMeaning(number)) << number;
    meanings.insert(errorMeaning(number));
  }
  EXPECT_EQ(std::size(numbers), meanings.size()) << "two numbers share a meaning";
  EXPECT_EQ("no such serial port", errorMeaning(kDeviceUnavailable));
  EXPECT_EQ("type mismatch", errorMeaning(kTypeMismatch));
  EXPECT_EQ("unknown error", errorMeaning(200));
}

}  // namespace
}  // namespace k731
