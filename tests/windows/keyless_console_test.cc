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

#include "console_events.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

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

// A crash or an uncaught failure gives the console back while the terminal is still
// there (rescueWindowsConsole): the keyboard's own modes, and the cursor on the last row
// of the screen shown, so the prompt comes below it.
TEST(WindowsTerminalRescueTest, TheConsoleIsGivenBackWithTheTerminalStillThere) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(input, &before));
  CONSOLE_SCREEN_BUFFER_INFO start{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &start));
  WindowsTerminal terminal;
  DWORD during = 0;
  ASSERT_TRUE(GetConsoleMode(input, &during));
  // Ctrl-C left to the console's control handler (the end of the run), a resize told
  // among the keys, and each key as it is pressed: no line editing, echo or quick edit.
  const DWORD asked = ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_LINE_INPUT |
                      ENABLE_ECHO_INPUT | ENABLE_QUICK_EDIT_MODE;
  EXPECT_EQ(static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT), during & asked);
  ASSERT_NE(before, during) << "the terminal sets the keyboard's modes";
  terminal.show("x");
  rescueWindowsConsole();
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(input, &after));
  EXPECT_EQ(before, after);
  CONSOLE_SCREEN_BUFFER_INFO rescued{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &rescued));
  EXPECT_EQ(start.srWindow.Top + RenderedScreen::kRows - 1, rescued.dwCursorPosition.Y);
  EXPECT_EQ(start.srWindow.Left, rescued.dwCursorPosition.X);
}

// Standard output a pipe whose reader has gone (the operator's `| more` ended): the run
// ends as at the end of its input (1), not as a failure of the program.
TEST(WindowsTerminalOutputTest, AnOutputWhoseReaderHasGoneEndsTheRunWith1) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  CloseHandle(reader);
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, writer));
  int status = 0;
  try {
    WindowsTerminal terminal;
    terminal.show("- Verify OK\r\n");
  } catch (const ProgramEnd& end) {
    status = end.exitStatus;
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  CloseHandle(writer);
  EXPECT_EQ(1, status);
}

}  // namespace
}  // namespace k731
