#include "cycle/identity_report.h"

#include <gtest/gtest.h>

namespace k731 {
namespace {

ControllerIdentity identityOf(std::string code, std::string serial) {
  ControllerIdentity identity;
  identity.listingCode = std::move(code);
  identity.serialNumberText = std::move(serial);
  identity.structureCrcText = "1A2F";
  identity.modificationLevelText = "EM02.05-A1";
  identity.vrefText = "100";
  identity.veText = "120";
  return identity;
}

TEST(IdentityReportTest, OneLineOfNamedValuesInItsOrder) {
  EXPECT_EQ("listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
            "modification_level=EM02.05-A1 vref=100 ve=120 port=/dev/pts/170\n",
            identityReport(identityOf("518244 ", "SN01234567"), "/dev/pts/170"));
  EXPECT_EQ("listing_code=2207K4 variant=B",
            identityReport(identityOf("2207K4B", "SN1"), "COM7").substr(0, 29));
}

// What eval in a shell assigns: a plain value as it is; anything else in single quotes,
// where nothing is special but the quote itself, with every control byte, byte of broken
// UTF-8 and backslash as \xhh, so the text read back names each byte one way only.
TEST(IdentityReportTest, AValueThatIsNotPlainIsSingleQuotedWithItsControlsEscaped) {
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "SN01234567", "SN01234567"},
      {"empty", "", ""},
      {"every plain sign", "a._,:/+=@%-Z9", "a._,:/+=@%-Z9"},
      {"a blank-free sign that is not plain", "a*b", "'a*b'"},
      {"a port by its id", "/dev/serial/by-id/usb-FTDI_FT232R-if00",
       "/dev/serial/by-id/usb-FTDI_FT232R-if00"},
      {"a blank", " 99", "' 99'"},
      {"a command substitution", "$(rm -r ~)", "'$(rm -r ~)'"},
      {"backticks", "`id`", "'`id`'"},
      {"a list and a redirection", "SN;>PW6;:0", "'SN;>PW6;:0'"},
      {"a pipe and a background", "a|b&c", "'a|b&c'"},
      {"a double quote", "SN\"1", "'SN\"1'"},
      {"a single quote", "it's", "'it'\\''s'"},
      {"a tilde", "~root", "'~root'"},
      {"an equals sign first (zsh)", "=ls", "'=ls'"},
      {"an equals sign after a colon (zsh)", "a:=ls", "'a:=ls'"},
      {"an equals sign elsewhere", "a=b", "a=b"},
      {"a backslash", "a\\b", "'a\\x5cb'"},
      {"a line end", "a\nb", "'a\\x0ab'"},
      {"ESC", "\x1b[2J", "'\\x1b[2J'"},
      {"NUL", std::string("N\0L", 3), "'N\\x00L'"},
      {"DEL", "a\x7f", "'a\\x7f'"},
      {"a C1 control as a byte", "\x9b" "1m", "'\\x9b1m'"},
      {"broken UTF-8", "\xe9t\xe9", "'\\xe9t\\xe9'"},
      {"well-formed UTF-8", "caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shown, shellValue(c.value));
  }
}

}  // namespace
}  // namespace k731
