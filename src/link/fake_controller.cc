#include "link/fake_controller.h"

#include "platform/hex.h"

namespace k731 {

namespace {

// The monitor-mode request: register 500 written with "1". The controller does not
// answer it and speaks monitor commands from then on.
const std::string kMonitorModeRequest = std::string("\x02\x80" "5001" "1\x03" "B6");

// A frame as the controller's documentation spells it, built here on its own so the
// loader's frame code is checked against it, not against itself.
std::string frame(int registerNumber, std::string_view afterRegister) {
  std::string digits = std::to_string(registerNumber);
  digits.insert(0, digits.size() < 3 ? 3 - digits.size() : 0, '0');
  const std::string body = "\x80" + digits + std::string(afterRegister) + "\x03";
  unsigned check = 0;
  for (unsigned char byte : body) check ^= byte;
  return "\x02" + body + hexDigits(check, 2);
}

}  // namespace

FakeController::FakeController(FakeSerialDevice& device) : device_(device) {
  device_.onSend = [this](std::string_view bytes) { receive(bytes); };
}

void FakeController::answerRegister(int number, const std::string& data) {
  registerReplies[frame(number, "0")] = frame(number, "0" + data);
}

void FakeController::answerIdentity(const std::string& code) {
  answerRegister(407, code);
  answerRegister(323, "SN01234567");
  answerRegister(404, "1A2F");
  answerRegister(311, "VR=100");
  answerRegister(310, "VE=120");
  answerRegister(325, "ML00000001");
  registerReplies[std::string("\x02\x80" "0081" "0\x03" "BA")] =
      std::string("\x02\x80" "0080" "0\x03" "BB");
}

// A port closed and opened again means the operator connected the next controller,
// which starts in register mode.
void FakeController::noticeReconnect() {
  for (; eventsSeen_ < device_.events.size(); ++eventsSeen_) {
    if (device_.events[eventsSeen_] == "closed") monitorMode = false;
  }
}

void FakeController::receive(std::string_view bytes) {
  noticeReconnect();
  if (!monitorMode) {
    answerFrame(std::string(bytes));  // the register exchange writes a frame at once
    return;
  }
  for (char byte : bytes) {
    if (byte != '\r') {
      pendingLine_ += byte;
      continue;
    }
    if (!pendingLine_.empty()) answerCommand(pendingLine_);  // the second CR of "R"
    pendingLine_.clear();
  }
}

void FakeController::answerFrame(const std::string& request) {
  frames.push_back(request);
  if (request == kMonitorModeRequest) {
    monitorMode = true;
    return;
  }
  auto found = registerReplies.find(request);
  if (answering && found != registerReplies.end()) reply(found->second);
}

void FakeController::answerCommand(const std::string& line) {
  commands.push_back(line);
  if (!answering) return;
  if (line[0] == 'R' && line.size() == 5) {
    const auto split = splitReadReplies.find(readCount_);
    const std::string text = readReply(line);
    reply(text, split == splitReadReplies.end() ? SplitReply{} : split->second);
    return;
  }
  if (line[0] == 'E' && line.size() == 7) {
    memory[hexValue(line.substr(1, 4))] = static_cast<std::uint8_t>(hexValue(line.substr(5, 2)));
  }
  reply(std::string(1, commandReply()));
}

std::string FakeController::readReply(const std::string& line) {
  const std::size_t index = readCount_++;
  if (lineErrorOnRead.count(index) != 0) device_.injectLineError(replyDelay);
  auto scripted = readReplies.find(index);
  if (scripted != readReplies.end()) return scripted->second;
  const unsigned address = hexValue(line.substr(1, 4));
  const std::string held = hexDigits(memory[address], 2);
  return readReplyDamage ? readReplyDamage(address, held) : held;
}

char FakeController::commandReply() {
  const std::size_t index = commandCount_++;
  if (lineErrorOnReply.count(index) != 0) device_.injectLineError(replyDelay);
  auto scripted = commandReplies.find(index);
  return scripted != commandReplies.end() ? scripted->second : kDefaultReply;
}

void FakeController::reply(std::string_view text, SplitReply split) {
  Clock::Duration delay = replyDelay;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == split.firstPart) delay += split.restLate;
    device_.arrive(text.substr(i, 1), delay);
    delay += replyCharacterTime;
  }
}

std::vector<std::string> FakeController::fields(char command, std::size_t from,
                                                std::size_t length) const {
  std::vector<std::string> found;
  for (const std::string& line : commands) {
    if (line[0] == command) found.push_back(line.substr(from, length));
  }
  return found;
}

FakeControllerLine::FakeControllerLine()
    : OwnDevice(kPort), FakeController(ownDevice), link_(ownOpener, ownClock) {
  link_.openLink(LinkSettings{kPort});
  monitorMode = true;
}

}  // namespace k731
