#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "console/terminal.h"

namespace k731 {

/// A terminal for tests. Key bytes are scripted with their arrival times on a
/// FakeClock; everything the console shows is recorded, one entry per show. When the
/// script is used up, a wait without a deadline ends the program with ProgramEnd{1},
/// as the end of the keyboard input does, so a test never hangs on a key wait.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(FakeClock& clock) : clock_(clock) {}

  /// Key bytes that arrive at `delay` after the clock's present time.
  void pressKeys(std::string_view bytes, Clock::Duration delay = {});
  /// Key bytes the operator types in answer to a screen: they arrive when the program
  /// waits without a deadline (a key wait) and no key has arrived, one call's bytes at
  /// each such wait, in the order of the calls.
  /// `delay` after the wait begins: the operator takes that long to answer.
  void answerKeyWait(std::string_view bytes, Clock::Duration delay = {}) {
    answers_.push_back(Answer{std::string(bytes), delay});
  }
  /// The keyboard input ends once the scripted bytes are taken: every later read or
  /// wait throws ProgramEnd{1}, a wait with a deadline too.
  void endInput() { inputEnded_ = true; }

  /// Key bytes scripted and not yet read, arrived or not, answers included.
  std::size_t keyBytesLeft() const;
  /// Everything shown, in order, as one text.
  std::string allShown() const;

  std::vector<std::string> shows;  ///< the bytes of every show, one entry per call
  int displayRows = 25;            ///< what rows() reports
  int displayColumns = 80;         ///< what columns() reports
  /// The deadline of every waitForInput, in order (nullopt for a wait without one).
  std::vector<std::optional<Clock::TimePoint>> waits;
  /// Called as every waitForInput begins: a test looks at the screen the operator sees
  /// while the program waits.
  std::function<void()> onWait;

  /// Called with the bytes of every show before they are recorded: a display that
  /// fails throws from here (nothing of that show is recorded then).
  std::function<void(std::string_view)> beforeShow;

  void show(std::string_view bytes) override {
    if (beforeShow) beforeShow(bytes);
    shows.emplace_back(bytes);
  }
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  std::string readInput() override;
  /// The bytes that have arrived and are not read yet.
  std::size_t keyBytesWaiting() const override;
  int rows() const override { return displayRows; }
  int columns() const override { return displayColumns; }

 private:
  struct Arrival {
    Clock::TimePoint at;
    std::string bytes;
  };
  bool hasArrived() const { return !script_.empty() && script_.front().at <= clock_.now(); }
  void throwIfEnded() const;

  FakeClock& clock_;
  std::deque<Arrival> script_;  ///< in order of arrival
  struct Answer {
    std::string bytes;
    Clock::Duration delay;
  };
  std::deque<Answer> answers_;  ///< for the key waits to come
  bool inputEnded_ = false;
};

}  // namespace k731
