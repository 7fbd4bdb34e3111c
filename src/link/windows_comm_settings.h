#pragma once
// The link's fixed settings in the terms of the Windows serial driver.

#include <windows.h>

#include <string>
#include <string_view>

#include "link/serial_device.h"

namespace k731 {

/// The path CreateFile opens for a port: "COM7" becomes "\\.\COM7" (plain "COM10" and
/// up are no device names to Windows); a path already in the device namespace, such as
/// "\\.\COM12", stays as it is.
std::string portDevicePath(const std::string& port);

/// The port's own name without the device namespace: "\\.\COM12" gives "COM12".
std::string_view portName(std::string_view port);

/// Puts the link's settings into `dcb`, keeping the rest: 9600 baud, 8 data bits, no
/// parity, 1 stop bit, no flow control of any kind (CTS, DSR, XON/XOFF), every byte
/// passed as it is (binary, no NUL stripped, no error character), reads going on after
/// a line error, DTR on and RTS off under the program's control.
void applyLinkSettings(DCB& dcb);

/// True when `dcb`, read back from the port, holds the link's settings. The driver
/// may report RTS or DTR on where they were set off (masked wine does); what counts is that
/// neither follows a handshake, so the program alone moves them.
bool holdsLinkSettings(const DCB& dcb);

/// The receive errors behind the error bits ClearCommError gives: an overrun (of the
/// UART or the driver), a framing error, a parity error or a break is a line error;
/// a character lost because the receive queue was full is an overflow.
ReceiveErrors receiveErrorsOf(DWORD commErrors);

}  // namespace k731
