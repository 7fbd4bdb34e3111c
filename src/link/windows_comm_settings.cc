#include "link/windows_comm_settings.h"

namespace k731 {

namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";

}  // namespace

std::string portDevicePath(const std::string& port) {
  if (port.starts_with(kDeviceNamespace)) return port;
  return std::string(kDeviceNamespace) + port;
}

std::string_view portName(std::string_view port) {
  if (port.starts_with(kDeviceNamespace)) port.remove_prefix(kDeviceNamespace.size());
  return port;
}

void applyLinkSettings(DCB& dcb) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  // With abort on error every read would fail after a line error until the error is
  // cleared; the link takes line errors as a report beside the bytes instead.
  dcb.fAbortOnError = FALSE;
}

bool holdsLinkSettings(const DCB& dcb) {
  return dcb.BaudRate == CBR_9600 && dcb.ByteSize == 8 && dcb.Parity == NOPARITY &&
         dcb.StopBits == ONESTOPBIT && dcb.fBinary && !dcb.fParity && !dcb.fOutxCtsFlow &&
         !dcb.fOutxDsrFlow && !dcb.fDsrSensitivity && !dcb.fOutX && !dcb.fInX && !dcb.fNull &&
         !dcb.fErrorChar && !dcb.fAbortOnError && dcb.fDtrControl != DTR_CONTROL_HANDSHAKE &&
         dcb.fRtsControl != RTS_CONTROL_HANDSHAKE && dcb.fRtsControl != RTS_CONTROL_TOGGLE;
}

ReceiveErrors receiveErrorsOf(DWORD commErrors) {
  ReceiveErrors errors;
  errors.lineError = (commErrors & (CE_FRAME | CE_OVERRUN | CE_BREAK | CE_RXPARITY)) != 0;
  errors.overflow = (commErrors & CE_RXOVER) != 0;
  return errors;
}

}  // namespace k731
