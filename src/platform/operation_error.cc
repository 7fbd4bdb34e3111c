#include "platform/operation_error.h"

#include <cerrno>
#include <cstring>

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

bool isPassedOver(const OperationError& error) {
  return error.number() == error_number::kDeviceIoError;
}

namespace {

std::string withOsMessage(std::string_view name, int errnoValue) {
  return std::string(name) + ": " + std::strerror(errnoValue);
}

}  // namespace

OperationError fileError(int errnoValue, std::string_view name) {
  int number = error_number::kPathFileAccess;
  switch (errnoValue) {
    case ENOENT: number = error_number::kFileNotFound; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: number = error_number::kDiskFull; break;
    case ENAMETOOLONG: number = error_number::kInvalidFileName; break;
    case EACCES:
    case EPERM:
    case EROFS: number = error_number::kPermissionDenied; break;
    case ENOTDIR: number = error_number::kPathNotFound; break;
    case EMFILE:
    case ENFILE: number = error_number::kTooManyFiles; break;
    default: break;
  }
  return OperationError(number, withOsMessage(name, errnoValue));
}

OperationError deviceError(int errnoValue, std::string_view path) {
  int number = error_number::kDeviceFault;
  switch (errnoValue) {
    case ENOENT:
    case ENXIO:
    case ENODEV: number = error_number::kDeviceUnavailable; break;
    case EBUSY:
    case EWOULDBLOCK: number = error_number::kFileAlreadyOpen; break;
    case EACCES:
    case EPERM: number = error_number::kPermissionDenied; break;
    case EMFILE:
    case ENFILE: number = error_number::kTooManyFiles; break;
    default: break;
  }
  return OperationError(number, withOsMessage(path, errnoValue));
}

}  // namespace k731
