#include "console/plain_lines.h"

#include <algorithm>

#include "console/cp437.h"

namespace k731 {

std::string PlainLines::write(std::string_view text, int row, int column) {
  std::string out;
  if (!hasLine_ || ended_) {
    out += endLine();
    begin(row, column);
  }
  append(out, text);
  return out;
}

std::string PlainLines::lineEnd(int row) {
  std::string out;
  if (!hasLine_ || ended_) {
    out = endLine();
    begin(row, 1);
  }
  ended_ = true;
  return out;
}

std::string PlainLines::moveTo(int row, int column) {
  const std::size_t to = static_cast<std::size_t>(std::max(column, 1) - 1);
  if (hasLine_ && row == row_ && to >= shown_) {
    column_ = to;
    ended_ = false;
    return {};
  }
  std::string out = endLine();
  begin(row, column);
  return out;
}

void PlainLines::scrolled() { --row_; }

std::string PlainLines::cleared() { return endLine(); }

std::string PlainLines::statusRow(std::string_view text) {
  std::string out = endLine();
  begin(0, 1);
  append(out, text);
  ended_ = true;
  out += endLine();
  return out;
}

std::string PlainLines::finish() { return endLine(); }

// A line that holds only blanks is no line; one that writeLine ended is, empty or not.
std::string PlainLines::endLine() {
  const bool shows = hasLine_ && (shown_ > 0 || ended_);
  hasLine_ = false;
  ended_ = false;
  return shows ? "\n" : "";
}

void PlainLines::begin(int row, int column) {
  hasLine_ = true;
  row_ = row;
  shown_ = 0;
  column_ = static_cast<std::size_t>(std::max(column, 1) - 1);
  ended_ = false;
}

// Blanks are held until a character follows them on the line.
void PlainLines::append(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    ++column_;
    if (cp437CodePoint(byte) == u' ') continue;
    out.append(column_ - 1 - shown_, ' ');
    appendCp437Glyph(out, byte);
    shown_ = column_;
  }
}

}  // namespace k731
