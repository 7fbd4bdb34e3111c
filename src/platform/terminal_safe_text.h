#pragma once

#include <string>
#include <string_view>

namespace k731 {

/// `text` as it may go to a terminal when it comes from a device (a USB adapter's
/// maker, product and serial strings) and may hold anything: every byte that a
/// terminal would take as a control (C0 controls, DEL, C1 controls however they are
/// encoded) or that is no part of well-formed UTF-8 is written as \xhh (lower-case
/// hex: ESC is \x1b), and a backslash as \x5c, so what is shown always reads back as
/// the bytes it came from. Printable ASCII and well-formed UTF-8 text pass unchanged.
std::string terminalSafeText(std::string_view text);

/// One byte as \xhh, lower-case hex: "\x1b" for ESC.
std::string hexEscape(unsigned char byte);

}  // namespace k731
