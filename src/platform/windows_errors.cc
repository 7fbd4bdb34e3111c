#include "platform/windows_errors.h"

namespace k731 {

namespace {

// The system's own words, without the line end it puts after them.
std::string systemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error" : message;
}

}  // namespace

std::string withWindowsMessage(std::string_view name, DWORD code) {
  return std::string(name) + ": " + systemMessage(code) + " (error " + std::to_string(code) + ")";
}

OperationError windowsFileError(DWORD code, std::string_view name) {
  int number = error_number::kPathFileAccess;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: number = error_number::kFileNotFound; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: number = error_number::kPathNotFound; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: number = error_number::kDiskFull; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: number = error_number::kPermissionDenied; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: number = error_number::kInvalidFileName; break;
    case ERROR_TOO_MANY_OPEN_FILES: number = error_number::kTooManyFiles; break;
    default: break;
  }
  return OperationError(number, withWindowsMessage(name, code));
}

OperationError windowsPortOpenError(DWORD code, std::string_view port) {
  int number = error_number::kDeviceFault;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT: number = error_number::kDeviceUnavailable; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: number = error_number::kFileAlreadyOpen; break;
    case ERROR_TOO_MANY_OPEN_FILES: number = error_number::kTooManyFiles; break;
    default: break;
  }
  return OperationError(number, withWindowsMessage(port, code));
}

OperationError windowsPortError(DWORD code, std::string_view port) {
  return OperationError(error_number::kDeviceFault, withWindowsMessage(port, code));
}

}  // namespace k731
