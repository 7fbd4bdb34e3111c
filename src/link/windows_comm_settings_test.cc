#include "link/windows_comm_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace k731 {
namespace {

TEST(WindowsCommSettingsTest, PortNamesBecomeDevicePaths) {
  EXPECT_EQ("\\\\.\\COM1", portDevicePath("COM1"));
  EXPECT_EQ("\\\\.\\COM7", portDevicePath("COM7"));
  EXPECT_EQ("\\\\.\\COM12", portDevicePath("\\\\.\\COM12"));
  EXPECT_EQ("COM12", portName("\\\\.\\COM12"));
  EXPECT_EQ("COM7", portName("COM7"));
}

TEST(WindowsCommSettingsTest, LineErrorsAndALostCharacterAreToldApart) {
  struct Case {
    const char* what;
    DWORD errors;
    bool lineError;  // 57, passed over
    bool overflow;   // 69
  } cases[] = {
      {"none", 0, false, false},
      {"framing error", CE_FRAME, true, false},
      {"overrun of the UART", CE_OVERRUN, true, false},
      {"break", CE_BREAK, true, false},
      {"parity error", CE_RXPARITY, true, false},
      {"the receive queue full", CE_RXOVER, false, true},
      {"both at once", CE_FRAME | CE_RXOVER, true, true},
      {"the output queue full says nothing of the input", CE_TXFULL, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReceiveErrors errors = receiveErrorsOf(c.errors);
    EXPECT_EQ(c.lineError, errors.lineError);
    EXPECT_EQ(c.overflow, errors.overflow);
  }
}

DCB linkSettingsOver(DCB dcb) {
  applyLinkSettings(dcb);
  return dcb;
}

// A port left by another program with every kind of flow control and translation on.
DCB busySettings() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fRtsControl = RTS_CONTROL_TOGGLE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fNull = TRUE;
  dcb.fAbortOnError = TRUE;
  dcb.XonChar = 0x11;
  return dcb;
}

TEST(WindowsCommSettingsTest, TheLinkSettingsTakeOverAnyEarlierSetting) {
  const DCB dcb = linkSettingsOver(busySettings());
  EXPECT_TRUE(holdsLinkSettings(dcb));
  EXPECT_EQ(static_cast<DWORD>(CBR_9600), dcb.BaudRate);
  EXPECT_EQ(DTR_CONTROL_ENABLE, dcb.fDtrControl);
  EXPECT_EQ(RTS_CONTROL_DISABLE, dcb.fRtsControl);
  EXPECT_EQ(0x11, dcb.XonChar);  // the rest stays
}

TEST(WindowsCommSettingsTest, ASettingReadBackWithAnyPartMissingIsRefused) {
  const std::pair<const char*, std::function<void(DCB&)>> changes[] = {
      {"another speed", [](DCB& d) { d.BaudRate = CBR_19200; }},
      {"7 data bits", [](DCB& d) { d.ByteSize = 7; }},
      {"parity", [](DCB& d) { d.Parity = ODDPARITY; }},
      {"parity checked", [](DCB& d) { d.fParity = TRUE; }},
      {"two stop bits", [](DCB& d) { d.StopBits = TWOSTOPBITS; }},
      {"CTS flow control", [](DCB& d) { d.fOutxCtsFlow = TRUE; }},
      {"DSR flow control", [](DCB& d) { d.fOutxDsrFlow = TRUE; }},
      {"DSR sensitivity", [](DCB& d) { d.fDsrSensitivity = TRUE; }},
      {"XON/XOFF on output", [](DCB& d) { d.fOutX = TRUE; }},
      {"XON/XOFF on input", [](DCB& d) { d.fInX = TRUE; }},
      {"NUL bytes dropped", [](DCB& d) { d.fNull = TRUE; }},
      {"bad bytes replaced", [](DCB& d) { d.fErrorChar = TRUE; }},
      {"reads stopped after an error", [](DCB& d) { d.fAbortOnError = TRUE; }},
      {"not binary", [](DCB& d) { d.fBinary = FALSE; }},
      {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
      {"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }},
      {"RTS toggled by the driver", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    DCB dcb = linkSettingsOver(DCB{});
    change(dcb);
    EXPECT_FALSE(holdsLinkSettings(dcb));
  }
  // Wine reads RTS and DTR back as on where they were set off: no handshake, so fine.
  DCB asWineReadsIt = linkSettingsOver(DCB{});
  asWineReadsIt.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_TRUE(holdsLinkSettings(asWineReadsIt));
}

}  // namespace
}  // namespace k731
