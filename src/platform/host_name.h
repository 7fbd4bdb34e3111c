#pragma once

#include <string>

namespace k731 {

/// The workstation's name on the network, as its system calls it (the host name on
/// POSIX, the DNS host name on Windows), in UTF-8; empty when the system cannot tell.
/// Rows of several benches sharing one records directory say by it where each cycle ran.
std::string hostName();

}  // namespace k731
