#pragma once

namespace k731 {

/// The 80 x 25 text screen (console/console.h), for headers that only pass it on.
class Console;

}  // namespace k731
