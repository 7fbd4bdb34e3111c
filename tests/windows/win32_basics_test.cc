// Facts of the Win32 API the Windows platform layer builds on, checked in the toolchain's
// exe under masked wine: the code page 437 glyphs of the screen, the error numbers behind the file
// and port errors, the COM ports the registry lists, and the threads of the -posix runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring code_page_437(const std::string& bytes, DWORD flags) {
  std::wstring text(bytes.size(), L'\0');
  const int n = MultiByteToWideChar(437, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                    static_cast<int>(text.size()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

TEST(CodePage437, GlyphsComeAsTheirUnicodeCharacters) {
  const struct {
    unsigned char byte;
    wchar_t glyph;
  } cases[] = {
      {0x01, L'\x263A'},  // smiling face: a control code shown as a glyph
      {0x10, L'\x25BA'},  // right-pointing pointer
      {0x7F, L'\x2302'},  // house
      {0xB0, L'\x2591'},  // light shade
      {0xC9, L'\x2554'},  // double top-left corner of a box
      {0xCD, L'\x2550'},  // double horizontal line
      {0xDB, L'\x2588'},  // full block
      {0xF8, L'\x00B0'},  // degree sign
      {'A', L'A'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(code_page_437(std::string(1, static_cast<char>(c.byte)), MB_USEGLYPHCHARS), std::wstring(1, c.glyph));
  }
}

TEST(CodePage437, ControlCodesStayControlCodesWithoutTheGlyphFlag) {
  EXPECT_EQ(code_page_437("\x01\x10", 0), std::wstring(L"\x0001\x0010"));
}

DWORD open_error(const char* name, DWORD disposition) {
  const HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
  const DWORD error = GetLastError();
  if (file == INVALID_HANDLE_VALUE) return error;
  CloseHandle(file);
  DeleteFileA(name);
  return ERROR_SUCCESS;
}

TEST(FileErrors, OpenFailuresCarryTheirWindowsErrors) {
  const std::string long_name(300, 'x');
  const struct {
    const char* name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"k731-no-such-file.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"k731-no-such-folder\\listing.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"k731-no-such-folder\\report.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"bad<name>.txt", CREATE_ALWAYS, ERROR_INVALID_NAME},
      {long_name.c_str(), CREATE_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_error(c.name, c.disposition), c.error);
  }
}

TEST(FileErrors, ASecondOpenWithoutSharingIsASharingViolation) {
  const char* name = "k731-held.txt";
  const HANDLE first = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(open_error(name, OPEN_EXISTING), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(first);
  DeleteFileA(name);
}

TEST(ComPorts, APortWineDoesNotKnowIsNotFound) {
  for (const char* name : {"\\\\.\\COM17", "\\\\.\\COM42", "COM42"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_error(name, OPEN_EXISTING), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

// COM16 is registered by the wrapper, but no test points its link at a pty (the e2e suite's
// shards map COM3 to COM15 meanwhile, COM1 and COM12 are the Windows e2e tests'): wine opens
// its device object, which answers no serial request.
TEST(ComPorts, UnderWineARegisteredPortWithoutItsPtyOpensAsNoSerialPort) {
  const HANDLE port = CreateFileA("\\\\.\\COM16", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetFileType(port), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  EXPECT_FALSE(GetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  CloseHandle(port);
}

std::vector<std::wstring> serial_comm_ports() {
  HKEY key = nullptr;
  std::vector<std::wstring> ports;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    wchar_t data[256];
    DWORD name_size = 256;
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type == REG_SZ) ports.emplace_back(data);
  }
  RegCloseKey(key);
  return ports;
}

TEST(ComPorts, TheRegistryListsThePortsWineMapped) {
  const auto ports = serial_comm_ports();
  for (const auto& port : ports) std::printf("finding: SERIALCOMM lists %ls\n", port.c_str());
  EXPECT_NE(std::find(ports.begin(), ports.end(), L"COM1"), ports.end());
}

// A pipe made on the Windows side can be peeked and reports its end as a broken pipe
// (standard input from a Unix pipe cannot be peeked under wine: see console_probe).
TEST(Pipes, APipeMadeByWindowsIsPeekedAndEndsBroken) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0)) << GetLastError();
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(writer, "ab", 2, &count, nullptr));
  DWORD available = 0;
  EXPECT_TRUE(PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr)) << GetLastError();
  EXPECT_EQ(available, 2u);
  CloseHandle(writer);
  char bytes[4];
  EXPECT_TRUE(ReadFile(reader, bytes, sizeof bytes, &count, nullptr));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(ReadFile(reader, bytes, sizeof bytes, &count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(reader);
}

TEST(PosixThreadModel, StdThreadRunsAndJoins) {
  std::atomic<int> ran{0};
  std::thread worker([&] { ran = 1; });
  worker.join();
  EXPECT_EQ(ran, 1);
}

TEST(Waits, AnEventWaitEndsAtItsTimeout) {
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Not before the timeout; a wait that ignored it would run into the test's time limit.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  CloseHandle(event);
}

}  // namespace
