#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/controller_link.h"

namespace k731 {

/// The three command lines of the controller's monitor mode on the open link:
/// "C" hands over the parameter structure CRC, "E" stores one byte of controller
/// memory, "R" reads one byte back. Commands are strictly one after another: each
/// reply is taken before the next line goes out. Nothing is flushed before a
/// command but the rest of a reply that met a line error; RTS is left as the
/// monitor-mode request left it, nothing is retried.
class MonitorCommands {
 public:
  /// After a line error, the line counts as quiet once no character has come for
  /// 20 ms. On a UART two character times (2.1 ms) would do, but a USB adapter hands
  /// received characters over in bursts up to its 16 ms latency timer apart, and the
  /// rest of a damaged reply must not be left for the next command.
  static constexpr std::chrono::milliseconds kQuietAfterLineError{20};
  /// The longest the line is given to go quiet after a line error. A reply is one or
  /// two characters; a line still talking after 250 ms is not a controller answering.
  static constexpr std::chrono::milliseconds kQuietBound{250};
  /// A byte whose "R" reply is no value (not two hex digits, or met a line error) is
  /// asked for again, up to this many times more. Reading changes nothing in the
  /// controller, so asking again is safe, and one damaged reply must not stand for a
  /// byte the memory may not hold.
  static constexpr int kReadRetries = 3;

  /// How a byte of readValue is taken. kOnce: its first readable reply. kConfirmed:
  /// two readable replies in a row that agree, for a value that is kept as the
  /// controller's own (a backup): an "R" reply carries no check, and a line fault
  /// that turns one hex digit into another gives a reply that reads as a value. The
  /// readings past the two needed are the kReadRetries a byte has anyway.
  enum class ByteReading { kOnce, kConfirmed };

  explicit MonitorCommands(ControllerLink& link);

  /// Sends the text and one CR, then takes one reply character into lastReply.
  /// A line error (57) on the reply is passed over: lastReply keeps its character,
  /// and whatever the damaged reply still brings is dropped once the line has gone
  /// quiet, so the next command gets its own reply. 25 when the line does not go
  /// quiet within kQuietBound. Other link failures (24 when no reply comes, 69)
  /// propagate.
  void sendCommandLine(std::string_view text);
  /// "C", the CRC text with a to z made capitals, CR; one reply character.
  void sendStructureCheck(std::string_view structureCrcText);
  /// "E", four hex digits of the address modulo 65536, two hex digits of the low
  /// 8 bits of the value, CR; one reply character.
  void writeByte(unsigned address, unsigned value);
  /// Reads byteCount bytes from consecutive addresses (wrapping at 65536), each with
  /// "R", four hex digits, CR, CR and a two-character hex reply, and combines them
  /// most significant first. Returns the decimal text of the low 32 bits read as a
  /// signed 32-bit number ("-1" for FF FF FF FF); a count of 0 or less sends nothing
  /// and gives "0". A reply is a byte only as two hex digits, either case ("0a" 10);
  /// any other reply ("5G", "\xB5A"), or one that met a line error (57), is dropped
  /// with whatever follows it as after a command line (25 as there) and the byte is
  /// read again, up to kReadRetries times. A reply read again counts only when no
  /// character follows it within kQuietAfterLineError: more characters mean the late
  /// rest of the damaged reply came first, and the byte is read again. A byte that
  /// never gives a readable reply counts as 0 and marks the read unreadable. With
  /// kConfirmed a byte is read until two readings in a row give the same value, in at
  /// most 2 + kReadRetries readings; one whose readings never agree so marks the read
  /// unreadable as well.
  std::string readValue(int byteCount, unsigned address,
                        ByteReading reading = ByteReading::kOnce);

  /// The reply to the most recent "C" or "E" command; empty before the first.
  const std::string& lastReply() const { return lastReply_; }
  /// True when a byte of the last readValue gave no readable reply after every retry,
  /// so its text is not what the controller holds.
  bool lastReadUnreadable() const { return lastReadUnreadable_; }

 private:
  /// The byte at `address`, or nothing when it gave no readable reply.
  std::optional<unsigned> readByte(unsigned address);
  /// One "R" and its reply; after a damaged reply, a reply counts only when the line
  /// then stays quiet (replyEndsQuiet).
  std::optional<unsigned> readByteOnce(unsigned address, bool afterDamagedReply);
  /// True when nothing follows a reply within kQuietAfterLineError.
  bool replyEndsQuiet();
  /// The byte at `address` as two readings in a row agree on it, or nothing.
  std::optional<unsigned> readConfirmedByte(unsigned address);
  /// Drops the rest of a reply that met a line error; 25 when the line talks on.
  void dropDamagedReply();
  /// Drops what came while no command was awaiting a reply, before the next is sent.
  void dropStaleCharacters();

  ControllerLink& link_;
  std::string lastReply_;
  bool lastReadUnreadable_ = false;
};

/// "E" command line without its CR: "E", the address field, the byte value field.
std::string writeByteCommand(unsigned address, unsigned value);
/// "R" command text as sendLine gets it: "R", the address field and one CR.
std::string readByteCommand(unsigned address);
/// The decimal text of a 32-bit pattern read as a signed two's-complement number.
std::string signed32Text(std::uint32_t pattern);
/// The text readValue gives for `bytes` read from consecutive addresses, most
/// significant first: their low 32 bits as a signed 32-bit number ("" gives "0", "\xFF"
/// "255", "\xFF\xFF\xFF\xFF" "-1").
std::string readBackText(std::string_view bytes);

}  // namespace k731
