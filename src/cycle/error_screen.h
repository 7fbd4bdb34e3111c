#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "console/console_fwd.h"
#include "cycle/key_waits.h"
#include "platform/operation_error.h"

namespace k731 {

/// A failure that arrived while the error screen was busy with another: the program
/// stops at once with this report instead of drawing a second box.
class FatalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The one handler of OperationError: the red box with the error number and its
/// description, a key wait (on a test bench the box stands a second, as KeyWaits says),
/// and every channel closed, after which the loading cycle starts again. The colours it sets stay for the rest of the run. While the box
/// waits, the status row below the text area gives the cause behind it.
class ErrorScreen {
 public:
  static constexpr int kForeground = 15;  // bright white
  static constexpr int kBackground = 4;   // red

  ErrorScreen(Console& console, std::function<void()> closeAllChannels, KeyWaits& keyWaits);

  /// Shows the box for `error` with its cause on the status row, waits for a key,
  /// blanks the status row and closes every channel; the caller then restarts the
  /// cycle. A `partWritten` controller (partWrittenCause) comes first on the row, so
  /// the row's width never hides it. Throws FatalFailure when a failure arises meanwhile.
  void show(const OperationError& error, const std::string& partWritten = {});

 private:
  void drawBox(const OperationError& error);
  void awaitDismissal();

  Console& console_;
  std::function<void()> closeAllChannels_;
  KeyWaits& keyWaits_;
};

/// The cause behind a box, for the status row: the number, its meaning and, when the
/// failure has one, its diagnostic ("68: no such serial port: /dev/pts/170: No such
/// file or directory"). Not cut: the console cuts it to the row.
std::string causeLine(const OperationError& error);

}  // namespace k731
