#include "controller.h"

#include <cstdio>

namespace k731sim {
namespace {

constexpr std::string_view kStreamChars = "0123456789";
constexpr std::string_view kGarbage = "xx";
constexpr char kAcceptedReply = '*';
constexpr char kCrcMismatchReply = '!';
constexpr char kMalformedReply = '?';

/// The text with every byte outside printable ASCII as \xHH, for the log.
std::string printable(std::string_view text) {
  std::string shown;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F && c != '\\') {
      shown += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", code);
      shown += escape;
    }
  }
  return shown;
}

std::string upperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string hex4(std::uint16_t address) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", address);
  return text;
}

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

/// The check of a controller that counts the STX in: the XOR of the whole frame.
std::string checkWithStx(std::string_view stxToEtx) {
  // frameCheck leaves out the first byte; put one before the STX to count it.
  return frameCheck(std::string(1, kStx) + std::string(stxToEtx));
}

bool isMonitorModeSwitch(const RegisterRequest& request) {
  return request.registerDigits == "500" && request.command == '1';
}

}  // namespace

ControllerMemory::ControllerMemory(std::uint8_t fill,
                                   const std::map<std::uint16_t, std::uint8_t>& stuck,
                                   const std::map<std::uint16_t, std::uint8_t>& initial)
    : stuck_(stuck) {
  bytes_.fill(fill);
  for (auto [address, value] : initial) bytes_[address] = value;
  for (auto [address, value] : stuck_) bytes_[address] = value;
}

void ControllerMemory::store(std::uint16_t address, std::uint8_t written, std::uint8_t stored) {
  lastWritten_[address] = written;
  if (!stuck_.contains(address)) bytes_[address] = stored;
}

long ControllerMemory::differences() const {
  long count = 0;
  for (auto [address, value] : lastWritten_) count += bytes_[address] != value ? 1 : 0;
  return count;
}

std::optional<std::string> identityRegisterData(const SimOptions& options,
                                                std::string_view registerDigits) {
  // VREF and VE are read from reply positions 10 to 12: three filler characters
  // (positions 7 to 9) stand before the value.
  if (registerDigits == "407") return options.listingCode;
  if (registerDigits == "323") return options.serial;
  if (registerDigits == "404") return options.crc;
  if (registerDigits == "311") return "VR=" + options.vref;
  if (registerDigits == "310") return "VE=" + options.ve;
  if (registerDigits == "325") return options.modification;
  return std::nullopt;
}

SimulatedController::SimulatedController(const SimOptions& options)
    : options_(options),
      memory_(options.memoryFill, options.stuck, options.initialMemory),
      damagesLeft_(options.damagedReplies),
      faults_(options.faults) {}

ControllerOutput SimulatedController::take(char byte) {
  if (hangupDue_) return {};
  ControllerOutput output =
      mode_ == Mode::kRegister ? takeInRegisterMode(byte) : takeInMonitorMode(byte);
  for (std::string& text : faults_.takeNotes()) note(std::move(text));
  if (options_.silent && !output.bytes.empty()) {
    note("silent: no answer");
    return {};
  }
  return output;
}

char SimulatedController::nextStreamChar() {
  const char c = kStreamChars[streamPosition_ % kStreamChars.size()];
  ++streamPosition_;
  return c;
}

std::vector<std::string> SimulatedController::takeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

ControllerOutput SimulatedController::takeInRegisterMode(char byte) {
  switch (frameReader_.take(byte)) {
    case RequestFrameReader::Outcome::kNothingYet:
      return {};
    case RequestFrameReader::Outcome::kDamagedFrame:
      ++counters_.damagedFrames;
      note("frame dropped: " + frameReader_.damage());
      return {};
    case RequestFrameReader::Outcome::kRequest:
      break;
  }
  const RegisterRequest& request = frameReader_.request();
  ++counters_.frames;
  ++counters_.requests[request.registerDigits + " " + request.command];
  note("request " + request.registerDigits + (request.command == '0' ? " read" : " write ") +
       printable(request.data));
  if (faults_.deaf()) {
    note("silence: request not heard");
    return {};
  }
  ControllerOutput output = isIgnoredCopy(request) ? ControllerOutput{} : answerRequest(request);
  if (!output.bytes.empty()) output = faultRegisterReply(std::move(output));
  return options_.lateReplies ? sendHeldReply(std::move(output)) : output;
}

ControllerOutput SimulatedController::sendHeldReply(ControllerOutput output) {
  if (mode_ == Mode::kMonitor) {
    // A controller that changes mode forgets what it had still to say in the old one.
    if (!heldReply_.bytes.empty()) note("held reply dropped");
    heldReply_ = {};
    return output;
  }
  ControllerOutput late = std::move(heldReply_);
  heldReply_ = std::move(output);
  if (!late.bytes.empty()) note("held reply sent late");
  if (!heldReply_.bytes.empty()) note("reply held back");
  return late;
}

ControllerOutput SimulatedController::faultRegisterReply(ControllerOutput output) {
  const std::optional<FaultKind> kind = faults_.draw(ReplyContext::kRegisterReply);
  if (!kind) return output;
  if (*kind == FaultKind::kSilence) {
    faults_.startSilence();
    faults_.deaf();  // this request is the first one not heard
    return {};
  }
  FaultedReply reply{std::move(output.bytes)};
  faults_.spoil(*kind, ReplyContext::kRegisterReply, reply);
  output.bytes = std::move(reply.bytes);
  output.delay = reply.delay;
  if (*kind == FaultKind::kHangup) hangupDue_ = true;
  return output;
}

bool SimulatedController::isIgnoredCopy(const RegisterRequest& request) {
  if (request.wholeFrame == lastRequestFrame_) {
    ++sameRequestsInRow_;
  } else {
    lastRequestFrame_ = request.wholeFrame;
    sameRequestsInRow_ = 1;
  }
  // The switch to monitor mode gets no answer anyway; it always takes effect.
  if (isMonitorModeSwitch(request) || sameRequestsInRow_ >= options_.answerFromAttempt)
    return false;
  ++counters_.ignoredCopies;
  note("copy " + std::to_string(sameRequestsInRow_) + " of this request ignored");
  return true;
}

ControllerOutput SimulatedController::answerRequest(const RegisterRequest& request) {
  if (request.command == '0') {
    auto data = identityRegisterData(options_, request.registerDigits);
    if (!data) {
      note("unknown register: no answer");
      return {};
    }
    return replyFrame(request.registerDigits, *data);
  }
  if (request.registerDigits == "008") return replyFrame(request.registerDigits, "0");
  if (isMonitorModeSwitch(request) && request.data == "1") {
    enterMonitorMode();
    return {};
  }
  note("write to this register ignored");
  return {};
}

ControllerOutput SimulatedController::replyFrame(std::string_view registerDigits,
                                                 std::string_view data) {
  ControllerOutput output;
  if (options_.garbageBeforeReply) output.bytes = kGarbage;
  // An endless reply is a frame head followed by data that never reaches an ETX.
  if (options_.endlessReply && registerDigits != "008") {
    output.bytes += buildReplyFrame(registerDigits, "").substr(0, 6);
    output.startsEndlessStream = true;
    note("endless reply begins");
    return output;
  }
  std::string frame = buildReplyFrame(registerDigits, data, options_.nulBeforeEtx);
  if (options_.otherReplyCheck) {
    frame.replace(frame.size() - 2, 2, checkWithStx(frame.substr(0, frame.size() - 2)));
  }
  damageIfDue(registerDigits, data.size(), frame);
  output.bytes += frame;
  return output;
}

void SimulatedController::damageIfDue(std::string_view registerDigits, std::size_t dataLength,
                                      std::string& frame) {
  auto left = damagesLeft_.find(std::string(registerDigits));
  if (left == damagesLeft_.end() || left->second == 0) return;
  if (left->second > 0) --left->second;
  // Reply position 10, where VREF and VE begin; the last data byte of shorter data,
  // the command character when there is no data.
  constexpr std::size_t kDataStart = 6;
  constexpr std::size_t kPosition10 = 9;
  const std::size_t at = dataLength > kPosition10 - kDataStart ? kPosition10
                         : dataLength > 0                      ? kDataStart + dataLength - 1
                                                               : kDataStart - 1;
  frame[at] = static_cast<char>(frame[at] ^ 0x08);
  note("reply damaged at position " + std::to_string(at + 1));
}

void SimulatedController::enterMonitorMode() {
  mode_ = Mode::kMonitor;
  lineReader_.reset();
  note("monitor mode");
  if (options_.hangupAfter == 0) hangupDue_ = true;
}

ControllerOutput SimulatedController::takeInMonitorMode(char byte) {
  if (byte == kStx) {
    // The loader speaks the register protocol again: the next loading cycle.
    mode_ = Mode::kRegister;
    note("register mode");
    return takeInRegisterMode(byte);
  }
  if (!lineReader_.take(byte)) return {};
  return answerMonitorLine(lineReader_.line());
}

ControllerOutput SimulatedController::answerMonitorLine(const MonitorLine& line) {
  ++counters_.commands;
  ControllerOutput reply;
  if (options_.monitorSilenceAfter >= 0 && counters_.commands > options_.monitorSilenceAfter) {
    ++counters_.unanswered;
    note("monitor line \"" + printable(line.text) + "\" not answered");
  } else if (faults_.deaf()) {
    ++counters_.unanswered;
    note("silence: monitor line \"" + printable(line.text) + "\" not heard");
  } else {
    reply = executeWithFaults(parseMonitorLine(line));
  }
  if (options_.hangupAfter >= 0 && counters_.commands >= options_.hangupAfter) {
    hangupDue_ = true;
    note("hang-up due");
  }
  return reply;
}

ControllerOutput SimulatedController::executeWithFaults(const MonitorCommand& command) {
  using Kind = MonitorCommand::Kind;
  ControllerOutput output;
  if (!faults_.active() || command.kind == Kind::kMalformed) {
    output.bytes = execute(command);
    return output;
  }
  const ReplyContext context = command.kind == Kind::kRead ? ReplyContext::kRead
                               : command.kind == Kind::kWrite && command.value == 0
                                   ? ReplyContext::kZeroWrite
                                   : ReplyContext::kMonitorReply;
  std::optional<FaultKind> kind = faults_.draw(context);
  if (kind == FaultKind::kDamagedRead && !faults_.mayDamageReadOf(command.address)) kind.reset();
  if (command.kind == Kind::kRead) {
    const bool digit = kind.has_value() && *kind == FaultKind::kDamagedDigit;
    if (digit && !faults_.mayDamageDigitOf(command.address)) kind.reset();
    faults_.readDone(command.address, digit && kind.has_value());
  }
  if (kind == FaultKind::kSilence) {
    faults_.startSilence();
    faults_.deaf();  // this line is the first one not heard
    ++counters_.unanswered;
    note("silence: monitor line not heard");
    return output;
  }
  if (kind == FaultKind::kWrongCell || kind == FaultKind::kHiddenWrongCell) {
    wrongStore_ =
        faults_.wrongByte(command.address, command.value, kind == FaultKind::kHiddenWrongCell);
  }
  output.bytes = execute(command);
  wrongStore_.reset();
  if (command.kind == Kind::kRead) {
    faults_.damageRead(command.address, kind == FaultKind::kUnreadable, output.bytes);
  }
  if (kind) {
    FaultedReply reply{std::move(output.bytes)};
    faults_.spoil(*kind, context, reply);
    output.bytes = std::move(reply.bytes);
    output.delay = reply.delay;
    if (*kind == FaultKind::kHangup) hangupDue_ = true;
  }
  return output;
}

std::string SimulatedController::faultSummary() const {
  if (!faults_.active()) return "";
  return faults_.summary([this](std::uint16_t address) { return memory_.read(address); });
}

std::string SimulatedController::execute(const MonitorCommand& command) {
  switch (command.kind) {
    case MonitorCommand::Kind::kStructureCheck: {
      ++counters_.structureChecks;
      const bool matches = command.text == upperCase(options_.crc);
      if (!matches) ++counters_.crcMismatches;
      note("C " + printable(command.text) + (matches ? "" : " (not the structure CRC)"));
      return std::string(1, matches ? kAcceptedReply : kCrcMismatchReply);
    }
    case MonitorCommand::Kind::kWrite: {
      ++counters_.writes;
      memory_.store(command.address, command.value, wrongStore_.value_or(command.value));
      const bool abort = counters_.writes == options_.escOnWrite;
      note("E " + hex4(command.address) + " " + hex2(command.value) +
           (abort ? " answered with ESC" : ""));
      return std::string(1, abort ? kEsc : kAcceptedReply);
    }
    case MonitorCommand::Kind::kRead: {
      ++counters_.reads;
      std::string value = hexByte(memory_.read(command.address));
      note("R " + hex4(command.address) + " = " + value);
      return value;
    }
    case MonitorCommand::Kind::kMalformed:
      break;
  }
  ++counters_.malformed;
  note("malformed monitor line \"" + printable(lineReader_.line().text) + "\"");
  return std::string(command.replyLength, kMalformedReply);
}

std::string SimulatedController::hexByte(std::uint8_t value) const {
  char text[3];
  std::snprintf(text, sizeof text, options_.lowercaseHex ? "%02x" : "%02X", value);
  return text;
}

}  // namespace k731sim
