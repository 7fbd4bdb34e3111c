#pragma once
// The error numbers of failures the Windows system reports by GetLastError().

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/operation_error.h"

namespace k731 {

/// The error for a failed file operation on `name`: 53 not found, 76 path not found,
/// 61 disk full, 70 access denied or held by another program, 64 a bad or too long
/// name, 67 too many open files, 75 anything else. Never 57: a file failure must stop
/// the cycle, not be passed over.
OperationError windowsFileError(DWORD code, std::string_view name);

/// The error for a serial port that could not be opened: 68 no such port, 55 held by
/// another program (Windows answers an exclusive open of a port in use with "access
/// denied"), 67 too many open files, 25 a port that is there but failed.
OperationError windowsPortOpenError(DWORD code, std::string_view port);

/// The error for a failed operation on an open serial port: 25, whatever Windows says.
/// An unplugged USB adapter fails in many ways (bad command, general failure, device
/// not connected, operation aborted, invalid handle, access denied); none of them may
/// become 57, which the error screen would pass over while the line is gone.
OperationError windowsPortError(DWORD code, std::string_view port);

/// "`name`: the system's message (error `code`)", for the diagnostic.
std::string withWindowsMessage(std::string_view name, DWORD code);

}  // namespace k731
