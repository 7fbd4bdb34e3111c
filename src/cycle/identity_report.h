#pragma once

#include <string>
#include <string_view>

#include "identity/controller_identity.h"

namespace k731 {

/// The line --identify prints on standard output: name=value pairs one blank apart, in
/// the order listing_code (six characters), variant (empty when blank), serial_number,
/// structure_crc, modification_level, vref, ve, port; the controller's texts whole, as
/// received. Ends with a line end. `eval` in a POSIX shell (sh, dash, bash, zsh) assigns
/// each variable its value as shellValue writes it, and runs nothing.
std::string identityReport(const ControllerIdentity& identity, std::string_view port);

/// A value of that line, for a shell to read. A plain value (letters, digits and
/// `._,:/+=@%-`, no `=` at its start or after a `:`, where zsh would take it for a
/// command's path) stands as it is, the empty one too. Any other value is put in POSIX
/// single quotes, a quote in it as '\'' , and every byte that would reach a terminal as
/// a control (C0, DEL, C1) or is no part of well-formed UTF-8 written as \xhh; a
/// backslash is written \x5c, so every backslash of a quoted value begins such an
/// escape and the shell takes it literally.
std::string shellValue(std::string_view value);

}  // namespace k731
