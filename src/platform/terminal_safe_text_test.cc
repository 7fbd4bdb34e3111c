#include "platform/terminal_safe_text.h"

#include <gtest/gtest.h>

namespace k731 {
namespace {

TEST(TerminalSafeTextTest, ControlsAndBrokenUtf8AreEscapedAndTextPasses) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain ASCII", "FT232R USB UART", "FT232R USB UART"},
      {"a title change", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a screen clear", "A\x1b[2JB", "A\\x1b[2JB"},
      {"line ends and a tab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {"DEL and NUL", std::string("x\x7f\0y", 4), "x\\x7f\\x00y"},
      {"a backslash reads back unambiguously", "a\\x1b", "a\\x5cx1b"},
      {"UTF-8 text", "Prolific\xe2\x84\xa2 \xc3\xa9", "Prolific\xe2\x84\xa2 \xc3\xa9"},
      {"a C1 control as one byte (8-bit CSI)", "\x9b" "2J", "\\x9b2J"},
      {"a C1 control in UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"an overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
      {"a cut sequence at the end", "ok\xe2\x84", "ok\\xe2\\x84"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // Taken as one four-byte character, the bytes would reach a terminal raw, and
      // one that reads C2 9B as U+009B obeys an 8-bit CSI.
      {"a lead before a C1 control", "\xf1\xc2\x9b\x80" "2J", "\\xf1\\xc2\\x9b\\x802J"},
      {"an overlong é in three bytes", "\xe0\x83\xa9", "\\xe0\\x83\\xa9"},
      {"an overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
      {"the first character after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shown, terminalSafeText(c.text));
  }
}

}  // namespace
}  // namespace k731
