#include "platform/operation_error.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  const int numbers[] = {kArgumentOutOfRange, kNumberTooLarge, kDeviceTimeout, kDeviceFault,
                         kBadFileName, kFileNotFound, kBadFileMode, kFileAlreadyOpen,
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
  EXPECT_EQ("unknown error", errorMeaning(200));
}

TEST(ErrorTableTest, FileAndDeviceFailuresMapToTheirNumbers) {
  struct Case {
    int errnoValue;
    int file;
    int device;
  };
  const Case cases[] = {
      {ENOENT, 53, 68},  {ENOSPC, 61, 25},  {EDQUOT, 61, 25},      {ENAMETOOLONG, 64, 25},
      {EACCES, 70, 70},  {EPERM, 70, 70},   {EROFS, 70, 25},       {ENOTDIR, 76, 25},
      {EMFILE, 67, 67},  {ENFILE, 67, 67},  {ENXIO, 75, 68},       {ENODEV, 75, 68},
      {EBUSY, 75, 55},   {EWOULDBLOCK, 75, 55}, {EIO, 75, 25},
      {EFBIG, 61, 25},  // a file that may grow no further is as full as the disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(c.file, fileError(c.errnoValue, "f").number());
    EXPECT_EQ(c.device, deviceError(c.errnoValue, "d").number());
    EXPECT_NE(57, fileError(c.errnoValue, "f").number());
  }
  EXPECT_NE(std::string::npos, fileError(ENOSPC, "verif.tmp").diagnostic().find("verif.tmp"));
}

}  // namespace
}  // namespace k731
