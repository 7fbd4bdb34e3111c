#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "console/console_fwd.h"
#include "platform/operation_error.h"

namespace k731 {

/// A failure that arrived while the error screen was busy with another: the program
/// stops at once with this report instead of drawing a second box.
class FatalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The one handler of OperationError: the red box with the error number and its
/// description, a key wait, and every channel closed, after which the loading cycle
/// starts again. The colours it sets stay for the rest of the run.
class ErrorScreen {
 public:
  static constexpr int kForeground = 15;  // bright white
  static constexpr int kBackground = 4;   // red

  ErrorScreen(Console& console, std::function<void()> closeAllChannels);

  /// Shows the box for `error`, waits for a key and closes every channel; the caller
  /// then restarts the cycle. Throws FatalFailure when a failure arises meanwhile.
  void show(const OperationError& error);

 private:
  void drawBox(const OperationError& error);

  Console& console_;
  std::function<void()> closeAllChannels_;
};

}  // namespace k731
