#include "register_frames.h"

#include <cstdint>

namespace k731sim {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string frameCheck(std::string_view stxToEtx) {
  std::uint8_t check = 0;
  for (std::size_t i = 1; i < stxToEtx.size(); ++i) check ^= static_cast<std::uint8_t>(stxToEtx[i]);
  return {kUpperHex[check >> 4], kUpperHex[check & 0x0F]};
}

RequestFrameReader::Outcome RequestFrameReader::take(char byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == kStx) {
        frame_.assign(1, kStx);
        state_ = State::kBody;
      }
      return Outcome::kNothingYet;
    case State::kBody:
      if (byte == kStx) {
        // A new frame begins before the old one ended: the old one is lost.
        Outcome outcome = dropFrame("frame cut short by a new STX");
        frame_.assign(1, kStx);
        state_ = State::kBody;
        return outcome;
      }
      frame_ += byte;
      if (byte == kEtx) state_ = State::kFirstCheck;
      if (frame_.size() > kLongestFrame) return dropFrame("frame longer than any request");
      return Outcome::kNothingYet;
    case State::kFirstCheck:
      frame_ += byte;
      state_ = State::kSecondCheck;
      return Outcome::kNothingYet;
    case State::kSecondCheck:
      frame_ += byte;
      return finish();
  }
  return Outcome::kNothingYet;
}

RequestFrameReader::Outcome RequestFrameReader::finish() {
  state_ = State::kIdle;
  const std::string_view frame = frame_;
  if (frame.substr(frame.size() - 2) != frameCheck(frame.substr(0, frame.size() - 2))) {
    return dropFrame("wrong check characters");
  }
  std::string why;
  auto request = parseRequest(frame, why);
  if (!request) return dropFrame(why);
  request_ = *request;
  return Outcome::kRequest;
}

RequestFrameReader::Outcome RequestFrameReader::dropFrame(std::string why) {
  state_ = State::kIdle;
  damage_ = std::move(why);
  return Outcome::kDamagedFrame;
}

std::optional<RegisterRequest> parseRequest(std::string_view frame, std::string& why) {
  // STX, address, three digits, command, data, ETX, two check characters.
  if (frame.size() < 9 || frame.front() != kStx || frame[frame.size() - 3] != kEtx) {
    why = "not a request frame";
    return std::nullopt;
  }
  if (frame[1] != kAddressByte) {
    why = "frame for another device address";
    return std::nullopt;
  }
  if (!isDigit(frame[2]) || !isDigit(frame[3]) || !isDigit(frame[4])) {
    why = "register number is not three digits";
    return std::nullopt;
  }
  RegisterRequest request;
  request.registerDigits = std::string(frame.substr(2, 3));
  request.command = frame[5];
  request.data = std::string(frame.substr(6, frame.size() - 9));
  request.wholeFrame = std::string(frame);
  if (request.command != '0' && request.command != '1') {
    why = "unknown command character";
    return std::nullopt;
  }
  if ((request.command == '0') != request.data.empty()) {
    why = request.command == '0' ? "read request carrying data" : "write request without data";
    return std::nullopt;
  }
  return request;
}

std::string buildReplyFrame(std::string_view registerDigits, std::string_view data,
                            bool nulBeforeEtx) {
  std::string frame{kStx, kAddressByte};
  frame += registerDigits;
  frame += '0';
  frame += data;
  if (nulBeforeEtx) frame += '\0';
  frame += kEtx;
  frame += frameCheck(frame);
  return frame;
}

}  // namespace k731sim
