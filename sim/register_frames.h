#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k731sim {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEsc = 0x1B;
inline constexpr char kCr = 0x0D;
/// 128 + device address 0: the only address this controller answers to.
inline constexpr char kAddressByte = static_cast<char>(0x80);

/// The two upper-case hex check characters of a frame: XOR of every byte after the
/// leading STX up to and including the ETX.
std::string frameCheck(std::string_view stxToEtx);

/// A register request as the controller understood it.
struct RegisterRequest {
  std::string registerDigits;  ///< the three digits as sent, e.g. "407"
  char command = '0';          ///< '0' read, '1' write
  std::string data;            ///< written data, empty for reads
  std::string wholeFrame;      ///< every byte from STX to the second check character
};

/// Picks request frames out of the byte stream of register mode, one byte at a time.
/// Bytes outside a frame are passed over; a frame whose check characters are wrong,
/// or that is not a well-formed request to device 0, is dropped like a real device
/// drops a damaged frame, and counted.
class RequestFrameReader {
 public:
  enum class Outcome { kNothingYet, kRequest, kDamagedFrame };

  /// Takes the next byte. With kRequest, request() holds the frame just completed.
  Outcome take(char byte);
  const RegisterRequest& request() const { return request_; }
  /// Why the last damaged frame was dropped, for the log.
  const std::string& damage() const { return damage_; }
  /// True while a frame has begun and has not ended.
  bool insideFrame() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kBody, kFirstCheck, kSecondCheck };
  static constexpr std::size_t kLongestFrame = 64;

  Outcome finish();
  Outcome dropFrame(std::string why);

  State state_ = State::kIdle;
  std::string frame_;
  RegisterRequest request_;
  std::string damage_;
};

/// Reads the fields of a frame (STX ... ETX c1 c2) whose check is right. Gives no
/// value, and says why in `why`, for anything but a request to device 0.
std::optional<RegisterRequest> parseRequest(std::string_view frame, std::string& why);

/// STX, the address byte, the register digits, "0", the data, ETX and the check.
/// With `nulBeforeEtx` a NUL stands between the data and the ETX.
std::string buildReplyFrame(std::string_view registerDigits, std::string_view data,
                            bool nulBeforeEtx = false);

}  // namespace k731sim
