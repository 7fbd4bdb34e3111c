#include "platform/windows_errors.h"

#include <gtest/gtest.h>

#include <string>

namespace k731 {
namespace {

TEST(WindowsErrorsTest, FileFailuresMapToTheirNumbers) {
  struct Case {
    DWORD code;
    int number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 53},
      {ERROR_PATH_NOT_FOUND, 76},
      {ERROR_DIRECTORY, 76},  // a file where the path needs a folder
      {ERROR_DISK_FULL, 61},
      {ERROR_HANDLE_DISK_FULL, 61},
      {ERROR_ACCESS_DENIED, 70},
      {ERROR_SHARING_VIOLATION, 70},  // another program holds the file without sharing
      {ERROR_LOCK_VIOLATION, 70},
      {ERROR_WRITE_PROTECT, 70},
      {ERROR_INVALID_NAME, 64},
      {ERROR_BAD_PATHNAME, 64},
      {ERROR_FILENAME_EXCED_RANGE, 64},
      {ERROR_TOO_MANY_OPEN_FILES, 67},
      {ERROR_GEN_FAILURE, 75},
      {ERROR_NOT_READY, 75},
      {ERROR_CRC, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.number, windowsFileError(c.code, "verif.tmp").number());
  }
}

TEST(WindowsErrorsTest, PortFailuresMapToTheirNumbersAndNeverToThePassedOverOne) {
  struct Case {
    DWORD code;
    int atOpen;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 68},  // no such port
      {ERROR_PATH_NOT_FOUND, 68},
      {ERROR_DEV_NOT_EXIST, 68},
      {ERROR_INVALID_NAME, 68},  // a name no port can have
      {ERROR_BAD_UNIT, 68},
      {ERROR_ACCESS_DENIED, 55},  // held by another program
      {ERROR_SHARING_VIOLATION, 55},
      {ERROR_TOO_MANY_OPEN_FILES, 67},
      {ERROR_GEN_FAILURE, 25},
      // what an unplugged USB adapter gives once the port is open
      {ERROR_BAD_COMMAND, 25},
      {ERROR_DEVICE_NOT_CONNECTED, 25},
      {ERROR_OPERATION_ABORTED, 25},
      {ERROR_INVALID_HANDLE, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.atOpen, windowsPortOpenError(c.code, "COM3").number());
    EXPECT_EQ(25, windowsPortError(c.code, "COM3").number());
  }
}

TEST(WindowsErrorsTest, TheDiagnosticNamesTheFileAndTheSystemsError) {
  const OperationError error = windowsFileError(ERROR_DISK_FULL, "transfer.txt");
  EXPECT_EQ(0u, error.diagnostic().find("transfer.txt: "));
  EXPECT_NE(std::string::npos, error.diagnostic().find("(error 112)"));
  // The system's sentence ends with a full stop and CR LF; only its words stay.
  EXPECT_EQ(std::string::npos, error.diagnostic().find_first_of("\r\n"));
  EXPECT_EQ(std::string::npos, error.diagnostic().find(". (error")) << error.diagnostic();
}

}  // namespace
}  // namespace k731
