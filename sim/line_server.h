#pragma once

#include <optional>
#include <string>

#include "controller.h"
#include "paced_line.h"
#include "pseudo_terminal.h"
#include "sim_log.h"

namespace k731sim {

/// Serves the controller on the pty: takes the loader's bytes as they arrive on the
/// paced wire, hands them to the controller, sends its answers paced, and logs every
/// byte. Every wait blocks in ppoll() until a byte is due, the pty is ready or a
/// signal comes; nothing spins.
class LineServer {
 public:
  /// `signalFd`: a signalfd that becomes readable on the terminating signals, or -1.
  /// `log` may be null.
  LineServer(PseudoTerminal& pty, SimulatedController& controller, PacedLine& line, SimLog* log,
             int signalFd, bool exitOnClose);

  /// Runs until a signal ("signal"), the loader closing the port for good with
  /// --exit-on-close ("closed"), or the controller's hang-up ("hangup"). Gives the
  /// reason.
  std::string run();
  const LineCounts& counts() const { return counts_; }

 private:
  enum class Event { kNone, kSignal, kClosed };

  bool hangUpWhenReplyTaken(TimePoint now);
  void takeArrivedBytes(TimePoint now);
  bool writeDueBytes(TimePoint now);
  void keepStreaming(TimePoint now);
  Event waitAndRead();
  void logNotes(TimePoint now);
  void noteSignal();

  PseudoTerminal& pty_;
  SimulatedController& controller_;
  PacedLine& line_;
  SimLog* log_;
  int signalFd_;
  bool exitOnClose_;
  bool streaming_ = false;
  bool writeBlocked_ = false;
  std::optional<TimePoint> hangUpBy_;
  LineCounts counts_;
};

}  // namespace k731sim
