#include "platform/windows_file_system.h"

#include <gtest/gtest.h>

#include "testing/windows_temp_folder.h"

#include <string>

#include "platform/operation_error.h"
#include "platform/program_end.h"
#include "platform/windows_os_wait.h"

namespace k731 {
namespace {

// A fresh folder under the temporary folder, removed with its files at the end.
class WindowsFileSystemTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return directory_ + "\\" + name; }

  void put(const std::string& name, const std::string& bytes) const {
    const HANDLE file = CreateFileA(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  // The bytes on disk, read past the file system under test.
  std::string bytesOf(const std::string& name) const {
    const HANDLE file = CreateFileA(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
  }

  int readError(const std::string& name) {
    try {
      files.readFile(name);
    } catch (const OperationError& error) {
      return error.number();
    }
    return 0;
  }

  int createError(const std::string& name) {
    try {
      files.createFile(name)->close();
    } catch (const OperationError& error) {
      return error.number();
    }
    return 0;
  }

  WindowsTempFolder folder_{"k731-files"};  // a fresh folder, removed whole at the end
  const std::string directory_ = folder_.path();
  WindowsFileSystem files;
};

TEST_F(WindowsFileSystemTest, BytesPassBothWaysUnchangedWithCrLfNeverDoubled) {
  const std::string lines("&H1000\r\n4,\"VREF\",100\r\n\x00\xff\r\n\n\r", 28);
  auto out = files.createFile(path("transfer.txt"));
  out->write(lines.substr(0, 10));
  out->write(lines.substr(10));
  out->close();
  out->close();  // a second close does nothing
  EXPECT_EQ(lines, bytesOf("transfer.txt"));
  EXPECT_EQ(lines, files.readFile(path("transfer.txt")));
  EXPECT_THROW(out->write("late"), OperationError);
}

TEST_F(WindowsFileSystemTest, AnEarlierFileIsEmptiedInPlace) {
  put("verif.tmp", std::string(5000, 'x'));
  auto out = files.createFile(path("verif.tmp"));
  out->write("new\r\n");
  out->close();
  EXPECT_EQ("new\r\n", bytesOf("verif.tmp"));
}

// A trace named again keeps the runs before it: what the file holds stays, and the
// new run's lines follow at its end.
TEST_F(WindowsFileSystemTest, AFileOpenedToAppendKeepsWhatItHeld) {
  auto first = files.appendNamedFile(path("line.trace"));  // created
  first->write("run 1\r\n");
  first->close();
  auto second = files.appendNamedFile(path("line.trace"));
  second->write("run 2\r\n");
  second->close();
  EXPECT_EQ("run 1\r\nrun 2\r\n", bytesOf("line.trace"));
}

TEST_F(WindowsFileSystemTest, AFileWithAnotherHardLinkIsReplacedNotWrittenThrough) {
  put("listing copy.txt", "the operator's own file");
  ASSERT_TRUE(CreateHardLinkA(path("verif.tmp").c_str(), path("listing copy.txt").c_str(), nullptr))
      << GetLastError();
  EXPECT_EQ(75, [&] {
    try {
      files.createNamedFile(path("verif.tmp"));
    } catch (const OperationError& error) {
      return error.number();
    }
    return 0;
  }());
  auto out = files.createFile(path("verif.tmp"));
  out->write("report");
  out->close();
  EXPECT_EQ("report", bytesOf("verif.tmp"));
  EXPECT_EQ("the operator's own file", bytesOf("listing copy.txt"));
}

// Ctrl-C pressed while a file is read: a long read ends between its parts, but the run
// that it ends still reads the cycle's small files whole, for its records.
TEST_F(WindowsFileSystemTest, AnEndAskedForEndsALongReadBetweenPartsAndNoShortOne) {
  put("518244.txt", std::string(300 * 1024, 'x'));
  put("verif.tmp", "report\r\n");
  requestEnd(130);
  EXPECT_EQ("report\r\n", files.readFile(path("verif.tmp")));
  EXPECT_THROW(files.readFile(path("518244.txt")), ProgramEnd);
  withdrawEndRequestForTest();
}

// Ctrl-C pressed while a file is written: a line still goes out whole, so the records
// of the run it ends stay whole; a long text ends between its parts.
TEST_F(WindowsFileSystemTest, AnEndAskedForEndsALongWriteBetweenPartsAndNoLine) {
  auto out = files.createFile(path("verif.tmp"));
  requestEnd(130);
  out->write("0,\"VREF\",100\r\n");
  EXPECT_THROW(out->write(std::string(300 * 1024, 'x')), ProgramEnd);
  withdrawEndRequestForTest();
  out->close();
  const std::string written = bytesOf("verif.tmp");
  EXPECT_EQ(0u, written.find("0,\"VREF\",100\r\n"));
  EXPECT_LT(written.size(), 300u * 1024) << "the long text stopped before its end";
}

// While the loader writes a file, others may read it but neither write it nor remove it;
// a listing another program holds open for writing, letting others read, is read.
TEST_F(WindowsFileSystemTest, AFileBeingWrittenIsReadOnlyToOthersAndAFileWrittenElsewhereIsRead) {
  auto out = files.createFile(path("transfer.txt"));
  out->write("&H1000\r\n");
  const auto openedBy = [&](DWORD access) {
    const HANDLE other = CreateFileA(path("transfer.txt").c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    if (other == INVALID_HANDLE_VALUE) return error;
    CloseHandle(other);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), openedBy(GENERIC_READ));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), openedBy(GENERIC_WRITE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), openedBy(DELETE));
  out->close();

  put("518244.txt", "&H1000\r\n");
  const HANDLE editor = CreateFileA(path("518244.txt").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, editor) << GetLastError();
  EXPECT_EQ("&H1000\r\n", files.readFile(path("518244.txt")));
  CloseHandle(editor);
}

TEST_F(WindowsFileSystemTest, FailuresCarryTheirNumbers) {
  CreateDirectoryA(path("folder").c_str(), nullptr);
  put("held.txt", "x");
  const HANDLE holder = CreateFileA(path("held.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  put("large.txt", "");
  const HANDLE large = CreateFileA(path("large.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(kLargestListingBytes) + 1;
  SetFilePointerEx(large, size, nullptr, FILE_BEGIN);
  SetEndOfFile(large);
  CloseHandle(large);
  put("largest.txt", "");
  const HANDLE largest = CreateFileA(path("largest.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  size.QuadPart = static_cast<LONGLONG>(kLargestListingBytes);
  SetFilePointerEx(largest, size, nullptr, FILE_BEGIN);
  SetEndOfFile(largest);
  CloseHandle(largest);
  const std::string longName = path(std::string(300, 'n') + ".txt");
  struct Case {
    const char* what;
    std::string name;
    int read;
    int create;
  } cases[] = {
      {"missing", path("518244.txt"), 53, 0},
      {"in a missing folder", path("missing\\518244.txt"), 76, 76},
      {"a folder", path("folder"), 75, 75},
      {"held by another program without sharing", path("held.txt"), 70, 70},
      {"larger than any listing", path("large.txt"), 75, 0},
      {"as large as a listing may be", path("largest.txt"), 0, 0},
      {"a bad name", path("bad<name>.txt"), 64, 64},
      {"a name too long", longName, 64, 64},
      {"a device", "NUL", 75, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read, readError(c.name));
    EXPECT_EQ(c.create, createError(c.name));
  }
  CloseHandle(holder);
}

}  // namespace
}  // namespace k731
