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
            "modification_level=EM02.05-A1 vref=100 ve=120 port=/dev/ttyUSB0\n",
            identityReport(identityOf("518244 ", "SN01234567"), "/dev/ttyUSB0"));
  EXPECT_EQ("listing_code=2207K4 variant=B",
            identityReport(identityOf("2207K4B", "SN1"), "COM7").substr(0, 29));
}

// A script splits the line at blanks and takes each value whole: whatever bytes the
// controller sent, none of them breaks a pair or acts on a terminal.
TEST(IdentityReportTest, ValuesWithBlanksQuotesOrControlsAreQuotedAndEscaped) {
  struct Case {
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"SN01234567", "SN01234567"},
      {"", ""},
      {" 99", "\" 99\""},
      {"SN\"1", "\"SN\\\"1\""},
      {"a\\b", "\"a\\\\b\""},
      {"\x1b[2J", "\"\\x1b[2J\""},
      {std::string("N\0L", 3), "\"N\\x00L\""},
      {"D\x7f" "EL", "\"D\\x7fEL\""},  // DEL is a control too
      {"\xe9t\xe9", "\"\\xe9t\\xe9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.shown, reportValue(c.value));
  }
}

}  // namespace
}  // namespace k731
