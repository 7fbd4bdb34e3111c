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

bool isPassedOver(const OperationError& error) {
  return error.number() == error_number::kDeviceIoError;
}

}  // namespace k731
