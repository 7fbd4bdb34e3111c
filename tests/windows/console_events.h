#pragma once
// Console input events for the tests that run in a console on a pty (pty_peer console):
// put into the console's own input buffer with WriteConsoleInputW, as the console puts a
// change of the window's size or a key there.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace k731 {

inline INPUT_RECORD resizeEvent() {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = COORD{100, 30};
  return record;
}

inline INPUT_RECORD keyPress(wchar_t character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = TRUE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

inline void putIntoConsole(std::vector<INPUT_RECORD> events) {
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), events.data(),
                                 static_cast<DWORD>(events.size()), &written));
  ASSERT_EQ(events.size(), written);
}

}  // namespace k731
