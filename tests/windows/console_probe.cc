// What the classic console API does under masked wine when the console is a pty, as the Windows
// console layer will use it. Run by pty_peer (console mode): once "READY" is on the screen
// the peer types 'a', Enter, Up, F1, Home, Delete and Ctrl-C. The findings go to the file
// named by the first argument, one per line; the exit status is 0 when everything the
// console layer relies on worked.
//   console_probe REPORT           in a pty console
//   console_probe REPORT --pipe    with standard input a pipe that holds "ab"
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

FILE* report = nullptr;
bool all_good = true;

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(report, format, args);
  va_end(args);
  std::fputc('\n', report);
  std::fflush(report);
}

void require(bool ok, const char* what) {
  note("%s: %s", ok ? "ok" : "FAILED", what);
  if (!ok) all_good = false;
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

HANDLE ctrl_event = nullptr;
volatile LONG ctrl_type = -1;

BOOL WINAPI on_ctrl(DWORD type) {
  ctrl_type = static_cast<LONG>(type);
  SetEvent(ctrl_event);
  return TRUE;
}

std::wstring glyphs(const char* cp437) {
  wchar_t text[128];
  const int n = MultiByteToWideChar(437, MB_USEGLYPHCHARS, cp437, -1, text, 128);
  return std::wstring(text, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

// A 3-row box in two colours, pushed as one block and read back cell by cell.
void probe_block_output(HANDLE out) {
  const std::wstring rows[3] = {glyphs("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xBB"), glyphs("\xBA K731 \xBA"),
                                glyphs("\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xBC")};
  const WORD attribute = 0x0F | (0x01 << 4);  // bright white on blue
  const WORD title = 0x0E | (0x04 << 4);      // yellow on red
  CHAR_INFO cells[3 * 8];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) {
      cells[r * 8 + c].Char.UnicodeChar = rows[r][static_cast<size_t>(c)];
      cells[r * 8 + c].Attributes = (r == 1 && c >= 2 && c <= 5) ? title : attribute;
    }
  }
  SMALL_RECT area{10, 2, 17, 4};
  const BOOL written = WriteConsoleOutputW(out, cells, COORD{8, 3}, COORD{0, 0}, &area);
  require(written, "WriteConsoleOutputW of an 8x3 block");
  note("  written area %d,%d-%d,%d", area.Left, area.Top, area.Right, area.Bottom);

  CHAR_INFO back[3 * 8];
  SMALL_RECT read_area{10, 2, 17, 4};
  const BOOL read = ReadConsoleOutputW(out, back, COORD{8, 3}, COORD{0, 0}, &read_area);
  bool same = read;
  for (int i = 0; read && i < 24; ++i) {
    same = same && back[i].Char.UnicodeChar == cells[i].Char.UnicodeChar && back[i].Attributes == cells[i].Attributes;
  }
  require(same, "ReadConsoleOutputW gives back the same glyphs and attributes");
}

void probe_cursor(HANDLE out) {
  require(SetConsoleCursorPosition(out, COORD{12, 6}), "SetConsoleCursorPosition");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(out, &info);
  require(info.dwCursorPosition.X == 12 && info.dwCursorPosition.Y == 6, "the cursor position reads back");
  CONSOLE_CURSOR_INFO hidden{25, FALSE};
  require(SetConsoleCursorInfo(out, &hidden), "SetConsoleCursorInfo hides the cursor");
  CONSOLE_CURSOR_INFO back{};
  GetConsoleCursorInfo(out, &back);
  note("  cursor info read back: size %lu, visible %d", static_cast<unsigned long>(back.dwSize), back.bVisible);
}

// Whether escape sequences are interpreted: a VT "reverse video" written at row 20 either
// leaves "VT" in column 0 (interpreted) or stores the escape bytes as characters.
void probe_virtual_terminal(HANDLE out) {
  DWORD mode = 0;
  GetConsoleMode(out, &mode);
  const BOOL accepted = SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  DWORD now = 0;
  GetConsoleMode(out, &now);
  note("finding: SetConsoleMode(+ENABLE_VIRTUAL_TERMINAL_PROCESSING) %s, mode reads back 0x%lx",
       accepted ? "accepted" : "refused", static_cast<unsigned long>(now));
  SetConsoleCursorPosition(out, COORD{0, 20});
  DWORD written = 0;
  WriteConsoleA(out, "\x1b[7mVT\x1b[0m", 10, &written, nullptr);
  wchar_t cells[12] = {};
  DWORD got = 0;
  ReadConsoleOutputCharacterW(out, cells, 10, COORD{0, 20}, &got);
  const bool interpreted = cells[0] == L'V' && cells[1] == L'T';
  note("finding: VT sequences written to the console %s (row 20 begins with U+%04X U+%04X)",
       interpreted ? "are interpreted" : "are NOT interpreted", static_cast<unsigned>(cells[0]),
       static_cast<unsigned>(cells[1]));
  SetConsoleMode(out, mode);
}

void probe_wait_timeout(HANDLE in) {
  FlushConsoleInputBuffer(in);
  const auto start = Clock::now();
  const DWORD result = WaitForSingleObject(in, 300);
  const long long waited = elapsed_ms(start);
  note("finding: WaitForSingleObject(input, 300) with no key: result %lu after %lld ms",
       static_cast<unsigned long>(result), waited);
  // Ten times the timeout: only a wait that ignores it breaks the upper bound.
  require(result == WAIT_TIMEOUT && waited >= 280 && waited < 3000, "a wait on the input ends at its timeout");
}

struct Key {
  WORD virtual_key;
  WORD scan_code;
  wchar_t character;
  DWORD control_state;
};

std::vector<Key> read_keys(HANDLE in, size_t wanted, long long limit_ms) {
  std::vector<Key> keys;
  const auto start = Clock::now();
  while (keys.size() < wanted) {
    const long long left = limit_ms - elapsed_ms(start);
    if (left <= 0 || WaitForSingleObject(in, static_cast<DWORD>(left)) != WAIT_OBJECT_0) break;
    INPUT_RECORD records[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(in, records, 16, &n)) break;
    for (DWORD i = 0; i < n; ++i) {
      const auto& record = records[i];
      if (record.EventType != KEY_EVENT) {
        note("  event type %u (not a key)", record.EventType);
        continue;
      }
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      note("  key %s: vk 0x%02X scan 0x%02X char U+%04X state 0x%lx repeat %u", key.bKeyDown ? "down" : "up",
           key.wVirtualKeyCode, key.wVirtualScanCode, static_cast<unsigned>(key.uChar.UnicodeChar),
           static_cast<unsigned long>(key.dwControlKeyState), key.wRepeatCount);
      if (key.bKeyDown) {
        keys.push_back({key.wVirtualKeyCode, key.wVirtualScanCode, key.uChar.UnicodeChar, key.dwControlKeyState});
      }
    }
  }
  return keys;
}

void probe_keys(HANDLE in, HANDLE out) {
  SetConsoleCursorPosition(out, COORD{0, 24});
  DWORD written = 0;
  WriteConsoleW(out, L"READY", 5, &written, nullptr);
  const auto keys = read_keys(in, 6, 8000);
  const struct {
    WORD virtual_key;
    wchar_t character;
    const char* name;
  } expected[] = {{'A', L'a', "'a'"},           {VK_RETURN, L'\r', "Enter"}, {VK_UP, 0, "Up"},
                  {VK_F1, 0, "F1"},             {VK_HOME, 0, "Home"},        {VK_DELETE, 0, "Delete"}};
  for (size_t i = 0; i < 6; ++i) {
    const bool ok = i < keys.size() && keys[i].virtual_key == expected[i].virtual_key &&
                    keys[i].character == expected[i].character;
    char what[96];
    std::snprintf(what, sizeof what, "key %s arrives as vk 0x%02X, char U+%04X", expected[i].name,
                  expected[i].virtual_key, static_cast<unsigned>(expected[i].character));
    require(ok, what);
    if (i < keys.size()) note("  its scan code: 0x%02X", keys[i].scan_code);
  }
  const DWORD result = WaitForSingleObject(ctrl_event, 3000);
  require(result == WAIT_OBJECT_0 && ctrl_type == CTRL_C_EVENT, "Ctrl-C reaches the SetConsoleCtrlHandler handler");
  const auto leftover = read_keys(in, 1, 300);
  note("finding: after Ctrl-C %lu more key-down event(s) in the input", static_cast<unsigned long>(leftover.size()));
}

int probe_console() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD in_mode = 0;
  DWORD out_mode = 0;
  require(GetConsoleMode(in, &in_mode), "GetConsoleMode(input)");
  require(GetConsoleMode(out, &out_mode), "GetConsoleMode(output)");
  note("  input mode 0x%lx, output mode 0x%lx, input code page %u, output code page %u",
       static_cast<unsigned long>(in_mode), static_cast<unsigned long>(out_mode), GetConsoleCP(), GetConsoleOutputCP());
  CONSOLE_SCREEN_BUFFER_INFO info{};
  require(GetConsoleScreenBufferInfo(out, &info), "GetConsoleScreenBufferInfo");
  note("  buffer %dx%d, window %d,%d-%d,%d, attributes 0x%x", info.dwSize.X, info.dwSize.Y, info.srWindow.Left,
       info.srWindow.Top, info.srWindow.Right, info.srWindow.Bottom, info.wAttributes);

  ctrl_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  require(SetConsoleCtrlHandler(on_ctrl, TRUE), "SetConsoleCtrlHandler");
  require(SetConsoleMode(in, ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS), "SetConsoleMode(input, processed only)");

  probe_block_output(out);
  probe_cursor(out);
  probe_virtual_terminal(out);
  probe_wait_timeout(in);
  probe_keys(in, out);

  CONSOLE_CURSOR_INFO shown{25, TRUE};
  SetConsoleCursorInfo(out, &shown);
  require(SetConsoleMode(in, in_mode), "the input mode is put back");
  require(SetConsoleMode(out, out_mode), "the output mode is put back");
  return all_good ? 0 : 1;
}

// Standard input from a pipe: not a console. "ab" is waiting (from cmd's echo, "ab" and
// CR LF). PeekNamedPipe is only reported: it works on a pipe wine made itself, not on a
// Unix pipe handed to wine.
int probe_pipe() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  require(!GetConsoleMode(in, &mode), "GetConsoleMode fails on a pipe");
  note("  GetConsoleMode error %lu, file type %lu (a pipe is %d)", static_cast<unsigned long>(GetLastError()),
       static_cast<unsigned long>(GetFileType(in)), FILE_TYPE_PIPE);
  DWORD available = 0;
  const auto start = Clock::now();
  while (available < 2 && elapsed_ms(start) < 3000) {
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
      note("finding: PeekNamedPipe on the standard input pipe fails, error %lu",
           static_cast<unsigned long>(GetLastError()));
      break;
    }
    if (available < 2) Sleep(20);
  }
  if (available >= 2) note("finding: PeekNamedPipe counts %lu bytes waiting", static_cast<unsigned long>(available));
  char bytes[8] = {};
  DWORD got = 0;
  require(ReadFile(in, bytes, sizeof bytes, &got, nullptr) && got >= 2 && std::memcmp(bytes, "ab", 2) == 0,
          "ReadFile reads the bytes waiting");
  SetLastError(0);
  const BOOL at_end = ReadFile(in, bytes, sizeof bytes, &got, nullptr);
  note("finding: ReadFile at the end of the pipe: %s, %lu bytes, error %lu", at_end ? "TRUE" : "FALSE",
       static_cast<unsigned long>(got), static_cast<unsigned long>(GetLastError()));
  require(got == 0 && (at_end || GetLastError() == ERROR_BROKEN_PIPE), "the end of the pipe reads as no bytes");
  SetLastError(0);
  const BOOL peek_at_end = PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr);
  note("finding: PeekNamedPipe at the end of the pipe: %s, error %lu", peek_at_end ? "TRUE" : "FALSE",
       static_cast<unsigned long>(GetLastError()));
  return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  const int status = (argc > 2 && std::strcmp(argv[2], "--pipe") == 0) ? probe_pipe() : probe_console();
  note("%s", status == 0 ? "PASSED" : "FAILED");
  std::fclose(report);
  return status;
}
