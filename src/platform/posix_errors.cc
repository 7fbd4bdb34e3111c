// The error numbers of failures the POSIX system reports by errno.
#include <cerrno>
#include <cstring>

#include "platform/operation_error.h"

namespace k731 {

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
