#include "console/windows_key_events.h"

#include <string_view>

namespace k731 {

namespace {

constexpr UINT kCodePage437 = 437;
constexpr char kEscape = '\x1b';

// The sequences an xterm sends, which the key decoder knows.
std::string_view keySequence(WORD virtualKey) {
  switch (virtualKey) {
    case VK_UP: return "\x1b[A";
    case VK_DOWN: return "\x1b[B";
    case VK_RIGHT: return "\x1b[C";
    case VK_LEFT: return "\x1b[D";
    case VK_CLEAR: return "\x1b[E";  // the keypad's 5 without Num Lock
    case VK_HOME: return "\x1b[H";
    case VK_END: return "\x1b[F";
    case VK_INSERT: return "\x1b[2~";
    case VK_DELETE: return "\x1b[3~";
    case VK_PRIOR: return "\x1b[5~";
    case VK_NEXT: return "\x1b[6~";
    case VK_F1: return "\x1bOP";
    case VK_F2: return "\x1bOQ";
    case VK_F3: return "\x1bOR";
    case VK_F4: return "\x1bOS";
    case VK_F5: return "\x1b[15~";
    case VK_F6: return "\x1b[17~";
    case VK_F7: return "\x1b[18~";
    case VK_F8: return "\x1b[19~";
    case VK_F9: return "\x1b[20~";
    case VK_F10: return "\x1b[21~";
    case VK_F11: return "\x1b[23~";
    case VK_F12: return "\x1b[24~";
    default: return {};
  }
}

char codePage437Byte(wchar_t character) {
  char byte = '?';
  BOOL unmappable = FALSE;
  const int length = WideCharToMultiByte(kCodePage437, 0, &character, 1, &byte, 1, nullptr, &unmappable);
  return length == 1 && !unmappable ? byte : '?';
}

// The bytes of one press.
std::string pressBytes(const KEY_EVENT_RECORD& key) {
  const DWORD state = key.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const wchar_t character = key.uChar.UnicodeChar;
  if (character == L'\t' && (state & SHIFT_PRESSED) != 0) return "\x1b[Z";
  if (character != 0) {
    std::string bytes;
    if (alt && !ctrl) bytes += kEscape;
    bytes += codePage437Byte(character);
    return bytes;
  }
  return std::string(keySequence(key.wVirtualKeyCode));
}

}  // namespace

std::string keyEventBytes(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  const std::string once = pressBytes(key);
  std::string bytes;
  for (WORD repeat = 0; repeat < (key.wRepeatCount > 0 ? key.wRepeatCount : 1); ++repeat) bytes += once;
  return bytes;
}

ConsoleInput consoleInputOf(std::span<const INPUT_RECORD> events) {
  ConsoleInput input;
  for (const INPUT_RECORD& event : events) {
    if (event.EventType == KEY_EVENT) input.keyBytes += keyEventBytes(event.Event.KeyEvent);
    if (event.EventType == WINDOW_BUFFER_SIZE_EVENT) input.resized = true;
  }
  return input;
}

}  // namespace k731
