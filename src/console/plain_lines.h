#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k731 {

/// The screens' texts as plain lines, for an output that is no terminal (a test
/// bench's file or pipe): one screen line a line, in the order the texts are written,
/// with no escape sequence or colour. A line goes on as long as the texts go on along
/// it: the dots of a step stay on their step's line however far they run (nothing
/// wraps), and a value written beside its label stays on the label's line. Blanks at
/// the end of a line, and lines of nothing but blanks (a box's background), are left
/// out; an empty line written as such stays. Each byte is its code page 437 glyph in
/// UTF-8, as on the screen.
///
/// Each call returns the bytes to write out now; a line's end goes out once the next
/// text shows that the line is done, or at finish().
class PlainLines {
 public:
  /// `text` written at (row, column) of the screen, the cursor before it.
  std::string write(std::string_view text, int row, int column);
  /// The line end that writeLine asks for, on `row`.
  std::string lineEnd(int row);
  /// The cursor put at (row, column): the line goes on when that is further along the
  /// same screen line, else a new line begins there.
  std::string moveTo(int row, int column);
  /// The screen scrolled up one row.
  void scrolled();
  /// The screen cleared: whatever comes next is a new line.
  std::string cleared();
  /// The status row's text, a line of its own.
  std::string statusRow(std::string_view text);
  /// The end of the output: the last line's end.
  std::string finish();

 private:
  std::string endLine();
  void begin(int row, int column);
  void append(std::string& out, std::string_view text);

  bool hasLine_ = false;      ///< a line has begun and not ended
  int row_ = 0;               ///< the screen row of the line
  std::size_t shown_ = 0;     ///< columns of the line written out
  std::size_t column_ = 0;    ///< where the next text goes, from 0; blanks between are held
  bool ended_ = false;        ///< writeLine ended the line; its line end is held
};

}  // namespace k731
