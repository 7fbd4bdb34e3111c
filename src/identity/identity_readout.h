#pragma once

#include <string>
#include <string_view>

#include "console/console_fwd.h"
#include "identity/controller_identity.h"
#include "link/register_link.h"

namespace k731 {

/// Reads the controller's six identity registers through the register exchange and
/// shows each value on the identity screen: the label at column 1, the value at
/// column 35 of the same row.
class IdentityReadout {
 public:
  /// Column at which every shown identity value begins.
  static constexpr int kValueColumn = 35;

  IdentityReadout(RegisterLink& registers, Console& console);

  /// Reads register 407, stores `listingCode`, shows it on the cursor's row (row 4)
  /// and leaves the cursor at column 1 of the next row. True when the code is one of
  /// the two this tool knows.
  bool readListingCode(ControllerIdentity& identity);

  /// Reads registers 323, 404, 311, 310 and 325, shows them on rows 5 to 9, writes the
  /// empty row 10 and fills the other fields of `identity`. Throws OperationError 5,
  /// after the value has been shown, when a reply is too short for a decoded word or
  /// the structure CRC has fewer than four characters.
  void readIdentityValues(ControllerIdentity& identity);

 private:
  /// Exchanges the read request of `registerNumber` and returns the reply frame.
  std::string readRegister(int registerNumber);
  /// Writes the label at column 1 of the cursor's row and the value at column 35.
  void showValue(std::string_view label, std::string_view value);
  static void decodeWords(std::string_view reply, std::array<std::string, 5>& words);

  RegisterLink& registers_;
  Console& console_;
};

}  // namespace k731
