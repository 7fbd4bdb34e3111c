#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace k731 {

/// Turns the raw bytes of the keyboard into key texts, the way the PC keyboard gives
/// them: a character key is its one byte; a key without a character (function, cursor
/// and editing keys, which the terminal sends as escape sequences) is NUL followed by
/// the key's PC scan code, so F1 gives NUL ";" and Up gives NUL "H".
///
/// Enter arrives as CR (LF is taken as CR too), Backspace as 0x08 (DEL is taken as
/// 0x08), Ctrl+@ (the NUL byte) as NUL 0x03 as on the PC. An escape sequence the
/// table does not know gives kUnknownKey. ESC followed by a byte that starts no
/// sequence is one key, that byte's key with Alt, as the terminal sends Alt+key: NUL
/// and the PC's Alt scan code (Alt+q and Alt+Q give NUL 0x10), kUnknownKey for a byte
/// the PC has no Alt code for. Two ESCs are two keys, the second open for a sequence.
/// Bytes of 0x80 and above come one by one, as they are.
///
/// Pure: bytes in, keys out. Whether an ESC stands alone is a question of time, which
/// the caller answers: when nothing follows an open sequence within kSequenceBound
/// it calls finish().
class KeyDecoder {
 public:
  /// How long the bytes of one escape sequence may take to arrive.
  static constexpr std::chrono::milliseconds kSequenceBound{25};
  /// The key text of an escape sequence that is not in the table.
  static constexpr std::string_view kUnknownKey{"\0\xFF", 2};

  /// Decodes `bytes`, which follow the bytes fed before; gives the keys they complete.
  std::vector<std::string> feed(std::string_view bytes);
  /// True when the bytes so far end inside an escape sequence.
  bool midSequence() const { return !open_.empty(); }
  /// Closes the open sequence because nothing followed in time: a lone ESC gives ESC,
  /// ESC with only "[" or "O" after it gives Alt with that key, a sequence cut short
  /// gives kUnknownKey. Empty when no sequence is open.
  std::string finish();

 private:
  void take(unsigned char byte, std::vector<std::string>& keys);
  void continueSequence(unsigned char byte, std::vector<std::string>& keys);

  std::string open_;  ///< the bytes of the escape sequence begun, ESC first
};

}  // namespace k731
