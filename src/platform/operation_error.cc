#include "platform/operation_error.h"


namespace k731 {

OperationError::OperationError(int number, std::string diagnostic)
    : std::runtime_error("error " + std::to_string(number) +
                         (diagnostic.empty() ? std::string() : ": " + diagnostic)),
      number_(number),
      diagnostic_(std::move(diagnostic)) {}

std::string_view errorDescription(int number) {
  switch (number) {
    case error_number::kDiskFull: return "        Disk Full !!! ";
    case error_number::kInvalidFileName: return "   Invalid  File Name !!!";
    case error_number::kFileNotFound: return "    File not Found !!!";
    case error_number::kFileAlreadyOpen: return "    File already opened !!!";
    default: return "    Error not identified";
  }
}

std::string_view errorMeaning(int number) {
  switch (number) {
    case error_number::kArgumentOutOfRange: return "value out of range";
    case error_number::kNumberTooLarge: return "number too large";
    case error_number::kTypeMismatch: return "type mismatch";
    case error_number::kDeviceTimeout: return "device timeout";
    case error_number::kDeviceFault: return "device fault";
    case error_number::kBadFileName: return "bad file name or channel";
    case error_number::kFileNotFound: return "file not found";
    case error_number::kBadFileMode: return "bad file mode";
    case error_number::kFileAlreadyOpen: return "already open or in use";
    case error_number::kDeviceIoError: return "device input/output error";
    case error_number::kDiskFull: return "disk full";
    case error_number::kInputPastEnd: return "input past end of file";
    case error_number::kInvalidFileName: return "invalid file name";
    case error_number::kTooManyFiles: return "too many open files";
    case error_number::kDeviceUnavailable: return "no such serial port";
    case error_number::kBufferOverflow: return "communication buffer overflow";
    case error_number::kPermissionDenied: return "permission denied";
    case error_number::kDiskNotReady: return "disk not ready";
    case error_number::kDiskMediaError: return "disk media error";
    case error_number::kPathFileAccess: return "path or file access error";
    case error_number::kPathNotFound: return "path not found";
    default: return "unknown error";
  }
}

bool isPassedOver(const OperationError& error) {
  return error.number() == error_number::kDeviceIoError;
}

}  // namespace k731
