#pragma once

#include <string>

namespace k731 {

/// The exit status of each way the program ends, for a calling script to tell them
/// apart: only a quit after "- Verify OK" is success.
namespace exit_status {
inline constexpr int kVerifiedOk = 0;            ///< quit after the last cycle's "- Verify OK"
inline constexpr int kKeyboardEnded = 1;         ///< the keyboard input ended, or the terminal went
inline constexpr int kRefused = 2;               ///< command line or start-up refused
inline constexpr int kFatal = 3;                 ///< a failure while the error box showed, a fault
inline constexpr int kControllerSilent = 4;      ///< "CONTROLLER DOES NOT RESPOND"
inline constexpr int kListingNotRecognised = 5;  ///< "PARAMETER LISTING NOT RECOGNIZED"
inline constexpr int kVerifyFailed = 6;          ///< quit after the last cycle's "- Verify Failed"
inline constexpr int kErrorBox = 7;              ///< a test bench's cycle ended in an error box (--once)
inline constexpr int kSignalBase = 128;          ///< plus the number of the terminating signal
}  // namespace exit_status

/// Ends the program run. Thrown by the refusal of the controller, by its silence, by
/// the end of keyboard input and by a terminating signal, each with its exit_status;
/// caught only by the program's top, which closes every channel and exits with
/// `exitStatus`. Deliberately not an OperationError, so the error screen never catches it.
struct ProgramEnd {
  int exitStatus = 0;
  /// Why the program ends, for standard error once the terminal has its own modes
  /// back (below the last screen); empty when the screen says it all.
  std::string report{};
};

}  // namespace k731
