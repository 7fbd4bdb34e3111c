// The console of a run that takes no keys (--once) under masked wine, in a console on a
// pty (pty_peer console): a change of the window's size, which Windows tells only as an
// event among the keys, is followed from a pause and from a screen shown, while the keys
// typed meanwhile are dropped. The events are put into the console's own input buffer
// with WriteConsoleInputW, as the console puts a resize or a key there.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "console/windows_keyless_console.h"
#include "console/windows_terminal.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

INPUT_RECORD resizeEvent() {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = COORD{100, 30};
  return record;
}

INPUT_RECORD keyPress(wchar_t character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

void putIntoConsole(std::vector<INPUT_RECORD> events) {
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), events.data(),
                                 static_cast<DWORD>(events.size()), &written));
  ASSERT_EQ(events.size(), written);
}

class KeylessConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        << "standard input is no console: run this under pty_peer console";
    terminal_.followResizes([this] { ++resizes_; });
  }

  WindowsTerminal terminal_;
  WindowsKeylessConsole keyless_{terminal_};
  int resizes_ = 0;
};

TEST_F(KeylessConsoleTest, APauseFollowsAResizeAndDropsTheKeys) {
  ASSERT_NO_FATAL_FAILURE(putIntoConsole({keyPress(L'x'), resizeEvent(), keyPress(L'y')}));
  const auto deadline = std::chrono::steady_clock::now() + 200ms;
  EXPECT_FALSE(keyless_.waitForInput(deadline)) << "no key ends a pause of a keyless run";
  EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "the pause ran its whole length";
  EXPECT_EQ(1, resizes_);
  EXPECT_EQ(0u, terminal_.keyBytesWaiting()) << "the keys typed were dropped, not kept";
}

TEST_F(KeylessConsoleTest, AScreenShownFollowsAResizeThatCameMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(putIntoConsole({resizeEvent(), keyPress(L'q')}));
  EXPECT_EQ(0u, keyless_.keyBytesWaiting());
  EXPECT_EQ(1, resizes_);
  EXPECT_EQ("", keyless_.readInput());
  EXPECT_EQ(0u, terminal_.keyBytesWaiting());
}

TEST_F(KeylessConsoleTest, AWaitWithoutDeadlineIsTheEndOfTheKeyboard) {
  try {
    keyless_.waitForInput(std::nullopt);
    FAIL() << "no end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(exit_status::kKeyboardEnded, end.exitStatus);
  }
}

}  // namespace
}  // namespace k731
