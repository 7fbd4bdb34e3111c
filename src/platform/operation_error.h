#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace k731 {

/// The error numbers that operations raise; the error box shows each with its description.
namespace error_number {
inline constexpr int kArgumentOutOfRange = 5;
inline constexpr int kNumberTooLarge = 6;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kBadFileName = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kInvalidFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kBufferOverflow = 69;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;

/// Every number an error box can show: each that some operation raises, but 57, which
/// the error screen passes over. The manual page's table of boxes (doc/error-boxes.tsv)
/// is held to this list by a test.
inline constexpr int kShownInBoxes[] = {
    kArgumentOutOfRange, kNumberTooLarge, kTypeMismatch, kDeviceTimeout, kDeviceFault,
    kBadFileName,        kFileNotFound,   kFileAlreadyOpen, kDiskFull,   kInputPastEnd,
    kInvalidFileName,    kTooManyFiles,   kDeviceUnavailable, kBufferOverflow,
    kPermissionDenied,   kPathFileAccess, kPathNotFound};
}  // namespace error_number

/// A failed file, serial or text operation, carrying its error number (1 to 255).
/// The diagnostic says what failed and why: the file or port with what the OS said,
/// or what the controller or a file held. The operator sees it below the error box
/// beside the number's meaning; the fatal report carries it too.
class OperationError : public std::runtime_error {
 public:
  explicit OperationError(int number, std::string diagnostic = {});

  int number() const noexcept { return number_; }
  const std::string& diagnostic() const noexcept { return diagnostic_; }

 private:
  int number_;
  std::string diagnostic_;
};

/// The description the error box shows for `number`, leading blanks included.
std::string_view errorDescription(int number);
/// What `number` means, in a few lower-case words ("no such serial port" for 68), for
/// the cause shown below the box: the box itself names only five numbers.
std::string_view errorMeaning(int number);

/// True for the one number the error screen passes over without a word: a device
/// input/output error on the serial line (57). The step goes on with its next operation.
bool isPassedOver(const OperationError& error);

/// The error for a failed file operation on `name`, from the errno the OS gave
/// (POSIX; the Windows system's errors are mapped in windows_errors.h).
/// Never 57: a file failure must stop the cycle, not be passed over.
OperationError fileError(int errnoValue, std::string_view name);

/// The error for a failed serial device operation on `path`, from the errno the OS gave.
/// A device that went away or failed is 25; no such device is 68; busy is 55.
OperationError deviceError(int errnoValue, std::string_view path);

}  // namespace k731
