#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k731 {
namespace {

using Keys = std::vector<std::string>;

std::string nulAnd(char code) { return std::string{'\0', code}; }
const std::string kUnknown{KeyDecoder::kUnknownKey};

// Feeds all bytes at once, then closes whatever is left open (as the timeout does).
Keys decodeAll(std::string_view bytes) {
  KeyDecoder decoder;
  Keys keys = decoder.feed(bytes);
  std::string last = decoder.finish();
  if (!last.empty()) keys.push_back(last);
  return keys;
}

// Feeds one byte at a time, as a slow terminal line would deliver them.
Keys decodeByteByByte(std::string_view bytes) {
  KeyDecoder decoder;
  Keys keys;
  for (char c : bytes) {
    for (std::string& key : decoder.feed(std::string_view(&c, 1))) keys.push_back(key);
  }
  std::string last = decoder.finish();
  if (!last.empty()) keys.push_back(last);
  return keys;
}

struct KeyCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

std::vector<KeyCase> keyCases() {
  return {
      {"character keys stay themselves", "Qq1 ", {"Q", "q", "1", " "}},
      {"Enter as CR", "\r", {"\r"}},
      {"LF taken as Enter", "\n", {"\r"}},
      {"Backspace as 0x08", "\b", {"\b"}},
      {"DEL taken as Backspace", "\x7f", {"\b"}},
      {"Ctrl+@ as on the PC", std::string(1, '\0'), {nulAnd(0x03)}},
      {"high bytes one by one", "\xc3\xa9", {"\xc3", "\xa9"}},
      {"Up", "\x1b[A", {nulAnd('H')}},
      {"Down", "\x1b[B", {nulAnd('P')}},
      {"Right", "\x1b[C", {nulAnd('M')}},
      {"Left", "\x1b[D", {nulAnd('K')}},
      {"Home CSI H", "\x1b[H", {nulAnd(0x47)}},
      {"End CSI F", "\x1b[F", {nulAnd(0x4F)}},
      {"Up in application mode", "\x1bOA", {nulAnd('H')}},
      {"Home in application mode", "\x1bOH", {nulAnd(0x47)}},
      {"Ctrl+Up taken as Up", "\x1b[1;5A", {nulAnd('H')}},
      {"F1 SS3", "\x1bOP", {nulAnd(';')}},
      {"F2 SS3", "\x1bOQ", {nulAnd('<')}},
      {"F3 SS3", "\x1bOR", {nulAnd('=')}},
      {"F4 SS3", "\x1bOS", {nulAnd('>')}},
      {"Shift+F1 CSI 1;2P", "\x1b[1;2P", {nulAnd(';')}},
      {"F1 VT220", "\x1b[11~", {nulAnd(';')}},
      {"F5", "\x1b[15~", {nulAnd('?')}},
      {"F6", "\x1b[17~", {nulAnd('@')}},
      {"F7", "\x1b[18~", {nulAnd('A')}},
      {"F8", "\x1b[19~", {nulAnd('B')}},
      {"F9", "\x1b[20~", {nulAnd('C')}},
      {"F10", "\x1b[21~", {nulAnd('D')}},
      {"F11", "\x1b[23~", {nulAnd('\x85')}},
      {"F12", "\x1b[24~", {nulAnd('\x86')}},
      {"Ctrl+F5 keeps F5", "\x1b[15;5~", {nulAnd('?')}},
      {"Linux console F1", "\x1b[[A", {nulAnd(';')}},
      {"Linux console F5", "\x1b[[E", {nulAnd('?')}},
      {"Home VT220", "\x1b[1~", {nulAnd(0x47)}},
      {"Insert", "\x1b[2~", {nulAnd(0x52)}},
      {"Delete", "\x1b[3~", {nulAnd(0x53)}},
      {"End VT220", "\x1b[4~", {nulAnd(0x4F)}},
      {"Page Up", "\x1b[5~", {nulAnd(0x49)}},
      {"Page Down", "\x1b[6~", {nulAnd(0x51)}},
      {"Home rxvt", "\x1b[7~", {nulAnd(0x47)}},
      {"End rxvt", "\x1b[8~", {nulAnd(0x4F)}},
      {"Shift+Tab", "\x1b[Z", {nulAnd(0x0F)}},
      {"unknown tilde number", "\x1b[99~", {kUnknown}},
      {"unknown final letter", "\x1b[1;5X", {kUnknown}},
      {"lone ESC", "\x1b", {"\x1b"}},
      {"two ESCs are two keys", "\x1b\x1b", {"\x1b", "\x1b"}},
      {"Alt+q is one key, neither q nor Q", "\x1bq", {nulAnd(0x10)}},
      {"Alt+Q is Alt+q", "\x1bQ", {nulAnd(0x10)}},
      {"Alt with a key after it", "\x1bqq", {nulAnd(0x10), "q"}},
      {"Alt+a, Alt+l, Alt+z, Alt+m", "\x1b" "a\x1b" "l\x1bz\x1bm",
       {nulAnd(0x1E), nulAnd(0x26), nulAnd(0x2C), nulAnd(0x32)}},
      {"Alt+1, Alt+0, Alt+=", "\x1b" "1\x1b" "0\x1b=",
       {nulAnd('\x78'), nulAnd('\x81'), nulAnd('\x83')}},
      {"Alt+Enter, Alt+Backspace, Alt+Tab", "\x1b\r\x1b\x7f\x1b\t",
       {nulAnd(0x1C), nulAnd(0x0E), nulAnd('\xA5')}},
      {"Alt+[ with nothing after", "\x1b[", {nulAnd(0x1A)}},
      {"Alt+O with nothing after", "\x1bO", {nulAnd(0x18)}},
      {"Alt with a key the PC has no Alt code for", "\x1b!", {kUnknown}},
      {"Alt with a high byte", "\x1b\xe9", {kUnknown}},
      {"ESC then a sequence", "\x1b\x1b[A", {"\x1b", nulAnd('H')}},
      {"sequence cut short by a control byte", "\x1b[1\r", {kUnknown, "\r"}},
      {"sequence cut short by the timeout", "\x1b[1;", {kUnknown}},
      {"keys around a sequence", "a\x1b[Bb", {"a", nulAnd('P'), "b"}},
      {"overlong sequence is one unknown key", "\x1b[" + std::string(40, '1') + "~", {kUnknown}},
      {"overlong parameters of a letter key", "\x1b[1;1;1;1;1;1;1;1;1;1;1;1B", {nulAnd('P')}},
  };
}

TEST(KeyDecoderTest, DecodesEveryKeyTheSameWholeOrByteByByte) {
  for (const KeyCase& c : keyCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.keys, decodeAll(c.bytes));
    EXPECT_EQ(c.keys, decodeByteByByte(c.bytes));
  }
}

TEST(KeyDecoderTest, OpenSequenceWaitsForItsRest) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.midSequence());
  EXPECT_EQ(Keys{}, decoder.feed("\x1b"));
  EXPECT_TRUE(decoder.midSequence());
  EXPECT_EQ(Keys{}, decoder.feed("[2"));
  EXPECT_TRUE(decoder.midSequence());
  EXPECT_EQ(Keys{nulAnd(0x52)}, decoder.feed("~"));
  EXPECT_FALSE(decoder.midSequence());
  EXPECT_EQ("", decoder.finish());
}

TEST(KeyDecoderTest, FinishGivesLoneEscapeOnce) {
  KeyDecoder decoder;
  decoder.feed("x\x1b");
  EXPECT_EQ("\x1b", decoder.finish());
  EXPECT_FALSE(decoder.midSequence());
  EXPECT_EQ("", decoder.finish());
  EXPECT_EQ(Keys{"y"}, decoder.feed("y"));
}

}  // namespace
}  // namespace k731
