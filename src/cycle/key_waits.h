#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "console/console_fwd.h"
#include "platform/clock.h"

namespace k731 {

/// What the command line says of the operator's part in a run.
struct OperatorChoices {
  int model = 0;      ///< --model: 1 (MX40) or 2 (MX180) answers the model question; 0: asked
  bool once = false;  ///< --once: a test bench, one cycle without key waits
};

/// The one place that decides how the run waits for the operator. At the keyboard every
/// screen that asks for a key waits for one. On a test bench (--once) nothing waits and
/// no key is read: the controller is taken as connected and in 'Stop', the cycle's
/// verdict ends the run, and so does its first error box, which stands for kBoxTime.
/// --model answers the model question in either.
class KeyWaits {
 public:
  /// How long a test bench's error box stands before the run ends.
  static constexpr Clock::Duration kBoxTime = std::chrono::seconds(1);

  KeyWaits(Console& console, Clock& clock, OperatorChoices choices);

  /// The connect screen, drawn by `showScreen`, and its key; on a test bench neither.
  void awaitConnection(const std::function<void()>& showScreen);
  /// `prompt` on a line of its own, then a key; on a test bench neither.
  void awaitKey(std::string_view prompt);
  /// The model the listing is for: --model's, typed into the menu under `question` for
  /// the operator to see, or the operator's answer to the menu.
  int chooseModel(std::string_view question);
  /// `question` on a line of its own and its key: true when it is "Q" or "q" and the run
  /// is to end. On a test bench true, unasked: the run was for this one cycle.
  bool askToQuit(std::string_view question);
  /// The error box's wait: its key, or kBoxTime on a test bench.
  void awaitBoxDismissal();
  /// True when an error box ends the run rather than starting the cycle again.
  bool boxEndsRun() const { return choices_.once; }
  /// True when the run reads keys, so a screen may ask for one; a test bench reads none.
  bool readsKeys() const { return !choices_.once; }

 private:
  Console& console_;
  Clock& clock_;
  OperatorChoices choices_;
};

}  // namespace k731
