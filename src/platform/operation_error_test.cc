#include "platform/operation_error.h"

#include <gtest/gtest.h>

namespace k731 {
namespace {

TEST(ErrorTableTest, OnlyTheSerialLineErrorIsPassedOver) {
  EXPECT_TRUE(isPassedOver(OperationError(57)));
  for (int number : {5, 6, 24, 25, 53, 55, 61, 62, 68, 69, 70, 75}) {
    EXPECT_FALSE(isPassedOver(OperationError(number))) << number;
  }
}

}  // namespace
}  // namespace k731
