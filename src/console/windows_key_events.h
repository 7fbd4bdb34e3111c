#pragma once

#include <windows.h>

#include <span>
#include <string>

namespace k731 {

/// The bytes that a key event of the Windows console gives the key decoder: those a
/// terminal sends for the same key, so the keys come out as on every other terminal
/// (a key without a character as NUL and its PC scan code).
///
/// A key that types a character gives that character in code page 437 ('?' for one the
/// code page has not), after ESC when Alt is held without Ctrl (Ctrl and Alt together
/// are AltGr, which types the character itself). A cursor, editing or function key
/// gives its escape sequence; Shift+Tab gives CSI Z. A released key, a modifier or lock
/// key alone, and a key the PC keyboard had no code for give nothing. A repeat count
/// repeats the bytes.
std::string keyEventBytes(const KEY_EVENT_RECORD& key);

/// What a batch of the console's input events gives the program: the bytes of its key
/// events, and whether the console window changed its size meanwhile (a buffer size
/// event, which the console sends with ENABLE_WINDOW_INPUT). Mouse, focus and menu
/// events give nothing.
struct ConsoleInput {
  std::string keyBytes;
  bool resized = false;
};
ConsoleInput consoleInputOf(std::span<const INPUT_RECORD> events);

}  // namespace k731
