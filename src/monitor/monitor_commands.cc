#include "monitor/monitor_commands.h"

#include <cstdint>

#include "platform/hex.h"
#include "platform/operation_error.h"

namespace k731 {

namespace {

constexpr char kCr = '\r';

// The address field: four upper-case hex digits of the address modulo 65536.
std::string addressField(unsigned address) { return hexDigits(address & 0xFFFFu, 4); }

// The byte value field: two upper-case hex digits.
std::string byteField(unsigned value) { return hexDigits(value & 0xFFu, 2); }

// Only a to z become capitals: the CRC text is bytes, not locale text.
std::string upperCaseLetters(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Two hex digits, either case, and nothing else: a damaged character ("\xB5A") or a
// shifted reply is no value, however its first digits read.
bool isByteValueField(std::string_view reply) {
  return reply.size() == 2 && hexDigitValue(reply[0]) >= 0 && hexDigitValue(reply[1]) >= 0;
}

}  // namespace

std::string writeByteCommand(unsigned address, unsigned value) {
  std::string line = "E";
  line += addressField(address);
  line += byteField(value);
  return line;
}

std::string readByteCommand(unsigned address) {
  std::string line = "R";
  line += addressField(address);
  line += kCr;
  return line;
}

std::string signed32Text(std::uint32_t pattern) {
  return std::to_string(static_cast<std::int32_t>(pattern));
}

MonitorCommands::MonitorCommands(ControllerLink& link) : link_(link) {}

void MonitorCommands::sendCommandLine(std::string_view text) {
  dropStaleCharacters();
  std::string line(text);
  line += kCr;
  link_.sendText(line);
  try {
    lastReply_ = link_.readChars(1);
  } catch (const OperationError& error) {
    // A line error on the reply is passed over: the caller goes on as if the
    // command had been answered, with the previous reply still in place.
    if (!isPassedOver(error)) throw;
    dropDamagedReply();
  }
}

// The damaged character and whatever follows it of the same reply are still queued
// or on their way; left there, every later command would take the reply of the one
// before it.
void MonitorCommands::dropDamagedReply() {
  if (!link_.discardUntilQuiet(kQuietAfterLineError, kQuietBound)) {
    throw OperationError(error_number::kDeviceFault,
                         "the line did not go quiet within 250 ms after a line error");
  }
}

// No command is awaiting a reply here, so whatever has come is no reply to the next one:
// a reply sent twice, a late register reply, noise. Taken as the next reply, it would
// pair every later command with the reply of the one before, and a read-back could
// show the value of the byte before.
void MonitorCommands::dropStaleCharacters() {
  if (link_.charsWaiting() == 0) return;
  link_.traceNote("characters that came before a command were dropped");
  dropDamagedReply();
}

void MonitorCommands::sendStructureCheck(std::string_view structureCrcText) {
  std::string line = "C";
  line += upperCaseLetters(structureCrcText);
  sendCommandLine(line);
}

void MonitorCommands::writeByte(unsigned address, unsigned value) {
  sendCommandLine(writeByteCommand(address, value));
}

std::optional<unsigned> MonitorCommands::readByteOnce(unsigned address, bool afterDamagedReply) {
  dropStaleCharacters();
  link_.sendLine(readByteCommand(address));
  std::string reply;
  try {
    reply = link_.readChars(2);
  } catch (const OperationError& error) {
    if (!isPassedOver(error)) throw;
    reply.clear();
  }
  if (isByteValueField(reply) && (!afterDamagedReply || replyEndsQuiet())) return hexValue(reply);
  dropDamagedReply();
  return std::nullopt;
}

// The rest of a damaged reply can come later than the quiet wait allowed for, and then
// two hex digits are that rest and the start of this reply: whatever follows them
// shows it. Only a read asked again waits for this, so a read that went well costs
// nothing more.
bool MonitorCommands::replyEndsQuiet() {
  if (link_.staysQuiet(kQuietAfterLineError)) return true;
  link_.traceNote("characters followed the reply of a byte read again: it is read once more");
  return false;
}

std::optional<unsigned> MonitorCommands::readByte(unsigned address) {
  for (int attempt = 0; attempt <= kReadRetries; ++attempt) {
    if (std::optional<unsigned> value = readByteOnce(address, attempt > 0)) return value;
  }
  return std::nullopt;
}

// A reading that is no value agrees with none, so the two that count stand side by side.
std::optional<unsigned> MonitorCommands::readConfirmedByte(unsigned address) {
  std::optional<unsigned> previous;
  bool damaged = false;
  for (int reading = 0; reading < 2 + kReadRetries; ++reading) {
    const std::optional<unsigned> value = readByteOnce(address, damaged);
    damaged = damaged || !value;
    if (value && value == previous) return value;
    if (value && previous) link_.traceNote("two readings of " + addressField(address) + " differ");
    previous = value;
  }
  return std::nullopt;
}

std::string MonitorCommands::readValue(int byteCount, unsigned address, ByteReading reading) {
  lastReadUnreadable_ = false;
  std::string bytes;
  for (int k = byteCount; k >= 1; --k) {
    const std::optional<unsigned> byte =
        reading == ByteReading::kConfirmed ? readConfirmedByte(address) : readByte(address);
    if (!byte) lastReadUnreadable_ = true;
    bytes += static_cast<char>(byte.value_or(0));
    address = (address + 1) & 0xFFFFu;
  }
  return readBackText(bytes);
}

std::string readBackText(std::string_view bytes) {
  // Shifting in each byte below the earlier ones keeps the low 32 bits, so more than
  // four bytes give the value of their last four.
  std::uint32_t total = 0;
  for (char byte : bytes) total = (total << 8) | static_cast<unsigned char>(byte);
  return signed32Text(total);
}

}  // namespace k731
