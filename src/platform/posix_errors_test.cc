#include "platform/operation_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace k731 {
namespace {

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
