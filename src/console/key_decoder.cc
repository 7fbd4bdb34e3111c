#include "console/key_decoder.h"

#include <cstddef>

namespace k731 {

namespace {

constexpr unsigned char kEscape = 0x1B;
// Longer than any sequence of the table; parameters beyond it are dropped.
constexpr std::size_t kLongestSequence = 16;

std::string scanCode(unsigned char code) { return std::string{'\0', static_cast<char>(code)}; }

// PC scan codes of the keys without a character.
namespace scan {
constexpr unsigned char kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F;
constexpr unsigned char kF6 = 0x40, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
constexpr unsigned char kF11 = 0x85, kF12 = 0x86;
constexpr unsigned char kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B;
constexpr unsigned char kCentre = 0x4C, kRight = 0x4D, kEnd = 0x4F, kDown = 0x50;
constexpr unsigned char kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53;
constexpr unsigned char kShiftTab = 0x0F, kCtrlAt = 0x03;
constexpr unsigned char kAltBackspace = 0x0E, kAltTab = 0xA5, kAltEnter = 0x1C;
}  // namespace scan

// The PC scan code of a key pressed with Alt, by the character the key types (US
// layout): the three letter rows with the punctuation at their ends, then the digit row.
struct AltRow {
  std::string_view characters;
  unsigned char firstCode;
};
constexpr AltRow kAltRows[] = {
    {"qwertyuiop[]", 0x10}, {"asdfghjkl;'`", 0x1E}, {"zxcvbnm,./", 0x2C},
    {"\\", 0x2B},         {"1234567890-=", 0x78},
};

std::string plainKey(unsigned char byte) {
  switch (byte) {
    case '\n': return "\r";
    case 0x7F: return "\b";
    case 0x00: return scanCode(scan::kCtrlAt);
    default: return std::string(1, static_cast<char>(byte));
  }
}

// The key of a sequence ending in a letter: CSI A, SS3 P, CSI 1;5A and so on. The
// modifiers (the parameters) are not told apart: Ctrl+Up is Up.
std::string letterKey(unsigned char letter) {
  switch (letter) {
    case 'A': return scanCode(scan::kUp);
    case 'B': return scanCode(scan::kDown);
    case 'C': return scanCode(scan::kRight);
    case 'D': return scanCode(scan::kLeft);
    case 'E': return scanCode(scan::kCentre);
    case 'F': return scanCode(scan::kEnd);
    case 'H': return scanCode(scan::kHome);
    case 'P': return scanCode(scan::kF1);
    case 'Q': return scanCode(scan::kF2);
    case 'R': return scanCode(scan::kF3);
    case 'S': return scanCode(scan::kF4);
    case 'Z': return scanCode(scan::kShiftTab);
    default: return std::string{KeyDecoder::kUnknownKey};
  }
}

// The key of CSI n ~ (VT220 style, as xterm, the Linux console and rxvt send them).
std::string tildeKey(int number) {
  switch (number) {
    case 1: case 7: return scanCode(scan::kHome);
    case 2: return scanCode(scan::kInsert);
    case 3: return scanCode(scan::kDelete);
    case 4: case 8: return scanCode(scan::kEnd);
    case 5: return scanCode(scan::kPageUp);
    case 6: return scanCode(scan::kPageDown);
    case 11: return scanCode(scan::kF1);
    case 12: return scanCode(scan::kF2);
    case 13: return scanCode(scan::kF3);
    case 14: return scanCode(scan::kF4);
    case 15: return scanCode(scan::kF5);
    case 17: return scanCode(scan::kF6);
    case 18: return scanCode(scan::kF7);
    case 19: return scanCode(scan::kF8);
    case 20: return scanCode(scan::kF9);
    case 21: return scanCode(scan::kF10);
    case 23: return scanCode(scan::kF11);
    case 24: return scanCode(scan::kF12);
    default: return std::string{KeyDecoder::kUnknownKey};
  }
}

// The first parameter of a sequence: the digits after the introducer, up to ';'.
int firstParameter(std::string_view parameters) {
  int number = 0;
  for (char c : parameters) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > 1000) break;  // no key has such a number
  }
  return number;
}

// The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
std::string linuxFunctionKey(unsigned char letter) {
  if (letter < 'A' || letter > 'E') return std::string{KeyDecoder::kUnknownKey};
  return scanCode(static_cast<unsigned char>(scan::kF1 + (letter - 'A')));
}

// The key of a complete sequence: `open` holds ESC and the introducer, `final` the last byte.
std::string sequenceKey(std::string_view open, unsigned char final) {
  const std::string_view parameters = open.substr(2);
  if (open[1] == '[' && parameters == "[") return linuxFunctionKey(final);
  if (open[1] == '[' && final == '~') return tildeKey(firstParameter(parameters));
  return letterKey(final);
}

// ESC and a character that starts no sequence, within the sequence bound: the key
// pressed with Alt (or Meta), one key that types nothing. Shift does not count: Alt+Q
// is Alt+q, as on the PC. A character without a PC Alt code is kUnknownKey.
std::string altKey(unsigned char byte) {
  switch (byte) {
    case 0x7F: case '\b': return scanCode(scan::kAltBackspace);
    case '\t': return scanCode(scan::kAltTab);
    case '\r': case '\n': return scanCode(scan::kAltEnter);
  }
  const char lower = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
  for (const AltRow& row : kAltRows) {
    const std::size_t at = row.characters.find(lower);
    if (at != std::string_view::npos) {
      return scanCode(static_cast<unsigned char>(row.firstCode + at));
    }
  }
  return std::string{KeyDecoder::kUnknownKey};
}

bool isParameterByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }
bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

std::vector<std::string> KeyDecoder::feed(std::string_view bytes) {
  std::vector<std::string> keys;
  for (char c : bytes) take(static_cast<unsigned char>(c), keys);
  return keys;
}

std::string KeyDecoder::finish() {
  if (open_.empty()) return {};
  std::string key;
  if (open_.size() == 1) {
    key = open_;  // the Escape key itself
  } else if (open_.size() == 2) {
    key = altKey(static_cast<unsigned char>(open_[1]));  // Alt+[ or Alt+O, nothing after
  } else {
    key = std::string{kUnknownKey};
  }
  open_.clear();
  return key;
}

void KeyDecoder::take(unsigned char byte, std::vector<std::string>& keys) {
  if (!open_.empty()) {
    continueSequence(byte, keys);
  } else if (byte == kEscape) {
    open_.assign(1, static_cast<char>(byte));
  } else {
    keys.push_back(plainKey(byte));
  }
}

void KeyDecoder::continueSequence(unsigned char byte, std::vector<std::string>& keys) {
  if (open_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      open_ += static_cast<char>(byte);
      return;
    }
    if (byte == kEscape) {
      // Escape pressed twice: the first is a key of its own, the second may begin a sequence.
      keys.push_back(finish());
      take(byte, keys);
      return;
    }
    // Not a sequence: one key, this byte's key with Alt.
    keys.push_back(altKey(byte));
    open_.clear();
    return;
  }
  // ESC [ [ is the Linux console's function key prefix; its next byte ends it.
  const bool linuxPrefix = open_ == "\x1b[[";
  if (!linuxPrefix && byte == '[' && open_ == "\x1b[") {
    open_ += static_cast<char>(byte);
  } else if (linuxPrefix || isFinalByte(byte)) {
    keys.push_back(sequenceKey(open_, byte));
    open_.clear();
  } else if (isParameterByte(byte)) {
    // Past the longest known sequence the parameters no longer matter; drop them.
    if (open_.size() < kLongestSequence) open_ += static_cast<char>(byte);
  } else {
    // A control byte or garbage cuts the sequence short; the byte starts afresh.
    keys.push_back(finish());
    take(byte, keys);
  }
}

}  // namespace k731
