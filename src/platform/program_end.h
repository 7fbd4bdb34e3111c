#pragma once

#include <string>

namespace k731 {

/// Ends the program run. Thrown by endProgram (status 0), by the end of keyboard input
/// (status 1) and by a terminating signal (128 + its number); caught only by the
/// program's top, which closes every channel and exits with `exitStatus`.
/// Deliberately not an OperationError, so the error screen never catches it.
struct ProgramEnd {
  int exitStatus = 0;
  /// Why the program ends, for standard error once the terminal has its own modes
  /// back (below the last screen); empty when the screen says it all.
  std::string report{};
};

}  // namespace k731
