#include "monitor_lines.h"

#include <string_view>

namespace k731sim {
namespace {

constexpr char kCr = 0x0D;

/// Upper-case hex only: the loader writes hex on the wire in upper case.
bool readUpperHex(std::string_view digits, unsigned& value) {
  value = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

MonitorCommand malformed(std::size_t replyLength) {
  MonitorCommand command;
  command.replyLength = replyLength;
  return command;
}

}  // namespace

bool MonitorLineReader::take(char byte) {
  if (awaitingSecondCr_) {
    awaitingSecondCr_ = false;
    if (byte == kCr) return endLine();
    // The "R" line ends here without its second CR; this byte begins the next line.
    const bool ended = endLine();
    line_.secondCrMissing = true;
    pending_.assign(1, byte);
    return ended;
  }
  if (byte != kCr) {
    if (pending_.size() < kLongestLine) {
      pending_ += byte;
    } else {
      pendingTooLong_ = true;
    }
    return false;
  }
  if (pending_.empty()) return false;  // an empty line is no command
  if (pending_.front() == 'R') {
    awaitingSecondCr_ = true;
    return false;
  }
  return endLine();
}

bool MonitorLineReader::endLine() {
  line_ = MonitorLine{pending_, pendingTooLong_, false};
  pending_.clear();
  pendingTooLong_ = false;
  return true;
}

void MonitorLineReader::reset() {
  pending_.clear();
  pendingTooLong_ = false;
  awaitingSecondCr_ = false;
}

MonitorCommand parseMonitorLine(const MonitorLine& line) {
  const std::string_view text = line.text;
  const std::size_t replyLength = !text.empty() && text.front() == 'R' ? 2 : 1;
  if (line.tooLong || line.secondCrMissing || text.empty()) return malformed(replyLength);
  MonitorCommand command;
  unsigned address = 0;
  unsigned value = 0;
  switch (text.front()) {
    case 'C':
      command.kind = MonitorCommand::Kind::kStructureCheck;
      command.text = std::string(text.substr(1));
      return command;
    case 'E':
      if (text.size() != 7 || !readUpperHex(text.substr(1, 4), address) ||
          !readUpperHex(text.substr(5, 2), value)) {
        return malformed(replyLength);
      }
      command.kind = MonitorCommand::Kind::kWrite;
      break;
    case 'R':
      if (text.size() != 5 || !readUpperHex(text.substr(1, 4), address))
        return malformed(replyLength);
      command.kind = MonitorCommand::Kind::kRead;
      command.replyLength = 2;
      break;
    default:
      return malformed(replyLength);
  }
  command.address = static_cast<std::uint16_t>(address);
  command.value = static_cast<std::uint8_t>(value);
  return command;
}

}  // namespace k731sim
