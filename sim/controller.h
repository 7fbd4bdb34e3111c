#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_injector.h"
#include "monitor_lines.h"
#include "register_frames.h"
#include "sim_options.h"

namespace k731sim {

/// What the controller has seen, for the summary of the log.
struct ControllerCounters {
  long frames = 0;           ///< request frames with a right check, addressed to device 0
  long damagedFrames = 0;    ///< frames dropped: wrong check, wrong form, other address
  long ignoredCopies = 0;    ///< requests passed over by --answer-from-attempt
  long commands = 0;         ///< monitor command lines (empty lines not counted)
  long structureChecks = 0;  ///< well-formed "C" lines
  long writes = 0;           ///< well-formed "E" lines
  long reads = 0;            ///< well-formed "R" lines
  long malformed = 0;        ///< monitor lines answered with "?"
  long unanswered = 0;       ///< monitor lines after --monitor-silence-after
  long crcMismatches = 0;    ///< "C" lines whose text is not the controller's CRC
  std::map<std::string, long> requests;  ///< "407 0" (digits, command) -> frames received
};

/// The 64 KiB memory of the controller, with bytes that may be stuck.
class ControllerMemory {
 public:
  ControllerMemory(std::uint8_t fill, const std::map<std::uint16_t, std::uint8_t>& stuck,
                   const std::map<std::uint16_t, std::uint8_t>& initial = {});

  /// Stores the byte unless the address is stuck, and remembers what was written.
  void write(std::uint16_t address, std::uint8_t value) { store(address, value, value); }
  /// The same for a cell that stores another byte than the one written.
  void store(std::uint16_t address, std::uint8_t written, std::uint8_t stored);
  std::uint8_t read(std::uint16_t address) const { return bytes_[address]; }
  /// Every address an "E" command wrote, with the last value written there.
  const std::map<std::uint16_t, std::uint8_t>& lastWritten() const { return lastWritten_; }
  /// Written addresses whose content is not the last value written (stuck bytes).
  long differences() const;

 private:
  std::array<std::uint8_t, 65536> bytes_;
  std::map<std::uint16_t, std::uint8_t> stuck_;
  std::map<std::uint16_t, std::uint8_t> lastWritten_;
};

/// Bytes the controller sends in answer to what it just received.
struct ControllerOutput {
  std::string bytes;
  bool startsEndlessStream = false;    ///< after `bytes`, nextStreamChar() without end
  std::chrono::milliseconds delay{0};  ///< held back this long (the fault mode's late reply)
};

/// The data of an identity register's reply (from reply position 7 on), or nothing
/// for a register the controller does not know.
std::optional<std::string> identityRegisterData(const SimOptions& options,
                                                std::string_view registerDigits);

/// The controller behind the line: register mode until "1" is written to register
/// 500, then monitor mode; an STX in monitor mode brings it back to register mode,
/// as a freshly switched-on controller would answer the next loading cycle.
/// Knows nothing of time: the line decides when bytes arrive and leave.
class SimulatedController {
 public:
  enum class Mode { kRegister, kMonitor };

  explicit SimulatedController(const SimOptions& options);

  /// Takes one received byte; gives what the controller answers (often nothing).
  ControllerOutput take(char byte);
  /// The next character of an endless reply.
  char nextStreamChar();
  /// True once the line is to be closed (--hangup-after reached).
  bool hangupDue() const { return hangupDue_; }
  Mode mode() const { return mode_; }
  const ControllerCounters& counters() const { return counters_; }
  const ControllerMemory& memory() const { return memory_; }
  /// The summary lines of the fault mode; empty when it is off.
  std::string faultSummary() const;
  /// What the controller made of the bytes since the last call, for the log.
  std::vector<std::string> takeNotes();

 private:
  ControllerOutput takeInRegisterMode(char byte);
  ControllerOutput takeInMonitorMode(char byte);
  ControllerOutput answerRequest(const RegisterRequest& request);
  bool isIgnoredCopy(const RegisterRequest& request);
  ControllerOutput replyFrame(std::string_view registerDigits, std::string_view data);
  /// With --late-replies: gives the reply held back and holds `output` instead.
  ControllerOutput sendHeldReply(ControllerOutput output);
  /// With --damage-reply for the register: flips one data bit of the frame.
  void damageIfDue(std::string_view registerDigits, std::size_t dataLength, std::string& frame);
  void enterMonitorMode();
  /// With the fault mode: what a fault drawn for this register reply makes of it.
  ControllerOutput faultRegisterReply(ControllerOutput output);
  ControllerOutput answerMonitorLine(const MonitorLine& line);
  ControllerOutput executeWithFaults(const MonitorCommand& command);
  std::string execute(const MonitorCommand& command);
  std::string hexByte(std::uint8_t value) const;
  void note(std::string text) { notes_.push_back(std::move(text)); }

  const SimOptions options_;
  Mode mode_ = Mode::kRegister;
  RequestFrameReader frameReader_;
  MonitorLineReader lineReader_;
  ControllerMemory memory_;
  ControllerCounters counters_;
  std::string lastRequestFrame_;
  int sameRequestsInRow_ = 0;
  std::size_t streamPosition_ = 0;
  ControllerOutput heldReply_;
  std::map<std::string, long> damagesLeft_;
  bool hangupDue_ = false;
  FaultInjector faults_;
  std::optional<std::uint8_t> wrongStore_;  ///< what the "E" being executed stores instead
  std::vector<std::string> notes_;
};

}  // namespace k731sim
