#include "console/windows_input_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/program_end.h"

namespace k731 {
namespace {

// Keys from a pipe whose writer is gone (`type keys.txt | k731-loader`): the keys come,
// and then the end ends the run with 1, however the reading thread's reads fall against
// the takes. A stream that took the end's signal away with the last keys would leave the
// next wait for good.
TEST(WindowsInputStreamTest, KeysThatCameWithTheEndAreTakenAndThenTheEndIsSeen) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "1\r", 2, &written, nullptr));
  CloseHandle(writer);
  WindowsInputStream stream(reader);
  // Time for the thread to read the keys and the end before the first take, as it has
  // for a file of keys; a stream that holds its signal passes whatever the order.
  Sleep(100);
  std::string keys;
  int status = 0;
  for (;;) {  // as the terminal waits and reads
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stream.readyEvent(), INFINITE));
    try {
      keys += stream.take();
    } catch (const ProgramEnd& end) {
      status = end.exitStatus;
      break;
    }
  }
  EXPECT_EQ("1\r", keys);
  EXPECT_EQ(1, status);
  CloseHandle(reader);
}

}  // namespace
}  // namespace k731
