#pragma once

#include <string>
#include <string_view>

#include "identity/controller_identity.h"

namespace k731 {

/// The line --identify prints on standard output: name=value pairs one blank apart, in
/// the order listing_code (six characters), variant (empty when blank), serial_number,
/// structure_crc, modification_level, vref, ve, port; the controller's texts whole, as
/// received. Ends with a line end.
std::string identityReport(const ControllerIdentity& identity, std::string_view port);

/// A value of that line: as it is when it holds only printable ASCII other than blank,
/// quote and backslash; otherwise in double quotes, with \" and \\ and every other byte
/// outside printable ASCII as \xhh (lower-case hex).
std::string reportValue(std::string_view value);

}  // namespace k731
