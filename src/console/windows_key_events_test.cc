#include "console/windows_key_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"

namespace k731 {
namespace {

KEY_EVENT_RECORD press(WORD virtualKey, wchar_t character, DWORD controlState = 0, WORD repeat = 1) {
  KEY_EVENT_RECORD key{};
  key.bKeyDown = TRUE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtualKey;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = controlState;
  return key;
}

// The keys the console's key events come out as, through the key decoder that every
// terminal's bytes go through.
std::vector<std::string> decodedKeys(const KEY_EVENT_RECORD& key) {
  KeyDecoder decoder;
  std::vector<std::string> keys = decoder.feed(keyEventBytes(key));
  if (decoder.midSequence()) keys.push_back(decoder.finish());
  return keys;
}

using Keys = std::vector<std::string>;

TEST(WindowsKeyEventsTest, KeysComeOutAsThePcGivesThem) {
  struct Case {
    const char* what;
    KEY_EVENT_RECORD key;
    Keys keys;
  } cases[] = {
      {"a letter", press('Q', L'q'), {"q"}},
      {"Enter", press(VK_RETURN, L'\r'), {"\r"}},
      {"Escape alone", press(VK_ESCAPE, L'\x1b'), {"\x1b"}},
      {"Backspace", press(VK_BACK, L'\b'), {"\b"}},
      {"cursor up: NUL and its scan code", press(VK_UP, 0), {std::string("\0H", 2)}},
      {"cursor left", press(VK_LEFT, 0), {std::string("\0K", 2)}},
      {"the keypad's 5 without Num Lock", press(VK_CLEAR, 0), {std::string("\0L", 2)}},
      {"Home", press(VK_HOME, 0), {std::string("\0G", 2)}},
      {"End", press(VK_END, 0), {std::string("\0O", 2)}},
      {"Insert", press(VK_INSERT, 0), {std::string("\0R", 2)}},
      {"Delete", press(VK_DELETE, 0), {std::string("\0S", 2)}},
      {"Page Up", press(VK_PRIOR, 0), {std::string("\0I", 2)}},
      {"Page Down", press(VK_NEXT, 0), {std::string("\0Q", 2)}},
      {"F1", press(VK_F1, 0), {std::string("\0;", 2)}},
      {"F4", press(VK_F4, 0), {std::string("\0>", 2)}},
      {"F5", press(VK_F5, 0), {std::string("\0?", 2)}},
      {"F10", press(VK_F10, 0), {std::string("\0D", 2)}},
      {"F11", press(VK_F11, 0), {std::string("\0\x85", 2)}},
      {"F12", press(VK_F12, 0), {std::string("\0\x86", 2)}},
      {"Shift+Tab", press(VK_TAB, L'\t', SHIFT_PRESSED), {std::string("\0\x0F", 2)}},
      {"Alt+q: NUL and the Alt scan code", press('Q', L'q', LEFT_ALT_PRESSED), {std::string("\0\x10", 2)}},
      {"Alt+Q is Alt+q", press('Q', L'Q', LEFT_ALT_PRESSED | SHIFT_PRESSED), {std::string("\0\x10", 2)}},
      {"AltGr types its character", press('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), {"@"}},
      {"Ctrl+A", press('A', L'\x01', LEFT_CTRL_PRESSED), {"\x01"}},
      {"a letter in code page 437", press(0, L'\u00e9'), {"\x82"}},
      {"a character code page 437 has not", press(0, L'\u20ac'), {"?"}},
      {"a held key repeats", press('X', L'x', 0, 3), {"x", "x", "x"}},
      {"Shift alone", press(VK_SHIFT, 0, SHIFT_PRESSED), {}},
      {"Ctrl alone", press(VK_CONTROL, 0, LEFT_CTRL_PRESSED), {}},
      {"Num Lock", press(VK_NUMLOCK, 0), {}},
      {"the Windows key", press(VK_LWIN, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.keys, decodedKeys(c.key));
  }
}

TEST(WindowsKeyEventsTest, AReleasedKeyGivesNothing) {
  KEY_EVENT_RECORD released = press('Q', L'q');
  released.bKeyDown = FALSE;
  EXPECT_EQ("", keyEventBytes(released));
  KEY_EVENT_RECORD releasedUp = press(VK_UP, 0);
  releasedUp.bKeyDown = FALSE;
  EXPECT_EQ("", keyEventBytes(releasedUp));
}

INPUT_RECORD keyRecord(const KEY_EVENT_RECORD& key) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent = key;
  return record;
}

INPUT_RECORD otherRecord(WORD type) {
  INPUT_RECORD record{};
  record.EventType = type;
  if (type == WINDOW_BUFFER_SIZE_EVENT) record.Event.WindowBufferSizeEvent.dwSize = COORD{70, 20};
  return record;
}

// A change of the window's size comes among the keys as an event of its own: it is
// told, whatever stands around it, and the keys keep their order.
TEST(WindowsKeyEventsTest, ABatchOfEventsGivesItsKeysAndTellsAChangeOfSize) {
  KEY_EVENT_RECORD released = press('B', L'b');
  released.bKeyDown = FALSE;
  struct Case {
    const char* what;
    std::vector<INPUT_RECORD> events;
    std::string keyBytes;
    bool resized;
  } cases[] = {
      {"keys only", {keyRecord(press('A', L'a')), keyRecord(released), keyRecord(press('C', L'c'))}, "ac", false},
      {"a size change between keys",
       {keyRecord(press('A', L'a')), otherRecord(WINDOW_BUFFER_SIZE_EVENT), keyRecord(press('C', L'c'))}, "ac", true},
      {"a size change alone", {otherRecord(WINDOW_BUFFER_SIZE_EVENT)}, "", true},
      {"mouse, focus and menu events", {otherRecord(MOUSE_EVENT), otherRecord(FOCUS_EVENT), otherRecord(MENU_EVENT)}, "", false},
      {"nothing", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ConsoleInput input = consoleInputOf(c.events);
    EXPECT_EQ(c.keyBytes, input.keyBytes);
    EXPECT_EQ(c.resized, input.resized);
  }
}

}  // namespace
}  // namespace k731
