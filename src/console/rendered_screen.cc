#include "console/rendered_screen.h"

#include <algorithm>
#include <stdexcept>

namespace k731 {

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kBell = 0x07;
constexpr char16_t kReplacement = u'\uFFFD';
// Longer than anything the Console sends; a longer one is garbage.
constexpr std::size_t kLongestSequence = 16;

// The PC palette colour of an ANSI colour number 0 to 7: ANSI counts red, green, blue
// as bits 0, 1, 2, the PC blue, green, red. The swap is its own inverse.
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The parameters of a sequence as numbers; an empty one is 0.
std::array<int, 4> numbers(std::string_view parameters, int& count) {
  std::array<int, 4> values{};
  count = 0;
  int value = 0;
  bool any = false;
  for (char c : parameters) {
    if (c == ';') {
      if (count < 4) values[count] = value;
      ++count;
      value = 0;
      any = false;
    } else {
      value = std::min(value * 10 + (c - '0'), 10000);
      any = true;
    }
  }
  if (any || count > 0) {
    if (count < 4) values[count] = value;
    ++count;
  }
  return values;
}

bool allDigitsAndSemicolons(std::string_view parameters) {
  return std::all_of(parameters.begin(), parameters.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

}  // namespace

RenderedScreen::RenderedScreen(std::uint8_t defaultAttribute)
    : defaultAttribute_(defaultAttribute), attribute_(defaultAttribute) {
  for (Row& row : cells_) row.fill(Cell{u' ', defaultAttribute_});
}

const RenderedScreen::Cell& RenderedScreen::cell(int row, int column) const {
  if (column < 1 || column > kColumns) throw std::out_of_range("RenderedScreen::cell");
  return this->row(row)[column - 1];
}

const RenderedScreen::Row& RenderedScreen::row(int row) const {
  if (row < 1 || row > kRows) throw std::out_of_range("RenderedScreen::row");
  return cells_[row - 1];
}

bool RenderedScreen::rowChanged(int row) const {
  if (row < 1 || row > kRows) throw std::out_of_range("RenderedScreen::rowChanged");
  return changed_[row - 1];
}

void RenderedScreen::markShown() {
  changed_.fill(false);
  bells_ = 0;
}

void RenderedScreen::feed(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::kText: text(byte); break;
      case State::kEscape: escape(byte); break;
      case State::kSequence:
        if (byte >= 0x40 && byte <= 0x7E) {
          finishSequence(byte);
        } else if (byte >= 0x20 && byte <= 0x3F && sequence_.size() < kLongestSequence) {
          sequence_ += static_cast<char>(byte);
        } else {
          ++unknownSequences_;
          state_ = State::kText;
        }
        break;
    }
  }
}

// UTF-8, one glyph per cell; the Console sends only the glyphs of code page 437, all
// of them in the 16-bit range.
void RenderedScreen::text(unsigned char byte) {
  if (continuationBytes_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
      if (--continuationBytes_ == 0) {
        put(codePoint_ <= 0xFFFF ? static_cast<char16_t>(codePoint_) : kReplacement);
      }
      return;
    }
    continuationBytes_ = 0;
    put(kReplacement);  // a sequence cut short; this byte starts afresh
  }
  if (byte == kEscape) {
    state_ = State::kEscape;
  } else if (byte == kBell) {
    ++bells_;
  } else if (byte < 0x20 || byte == 0x7F) {
    ++unknownSequences_;
  } else if (byte < 0x80) {
    put(byte);
  } else if ((byte & 0xE0) == 0xC0) {
    codePoint_ = byte & 0x1F;
    continuationBytes_ = 1;
  } else if ((byte & 0xF0) == 0xE0) {
    codePoint_ = byte & 0x0F;
    continuationBytes_ = 2;
  } else if ((byte & 0xF8) == 0xF0) {
    codePoint_ = byte & 0x07;
    continuationBytes_ = 3;
  } else {
    put(kReplacement);
  }
}

// As a terminal does: a glyph in column 80 leaves the cursor there, and only a further
// glyph goes on to the next row (the last row scrolls nothing: the Console never asks).
void RenderedScreen::put(char16_t glyph) {
  if (wrapPending_) {
    wrapPending_ = false;
    cursorColumn_ = 1;
    if (cursorRow_ < kRows) ++cursorRow_;
  }
  cells_[cursorRow_ - 1][cursorColumn_ - 1] = Cell{glyph, attribute_};
  changed_[cursorRow_ - 1] = true;
  if (cursorColumn_ < kColumns) {
    ++cursorColumn_;
  } else {
    wrapPending_ = true;
  }
}

void RenderedScreen::escape(unsigned char byte) {
  if (byte == '[') {
    sequence_.clear();
    state_ = State::kSequence;
    return;
  }
  ++unknownSequences_;
  state_ = State::kText;
}

void RenderedScreen::finishSequence(unsigned char final) {
  state_ = State::kText;
  const std::string_view parameters = sequence_;
  if (parameters == "?25" && (final == 'h' || final == 'l')) {
    cursorVisible_ = final == 'h';
    return;
  }
  if (!allDigitsAndSemicolons(parameters)) {
    ++unknownSequences_;
    return;
  }
  int count = 0;
  const std::array<int, 4> values = numbers(parameters, count);
  switch (final) {
    case 'H':
      cursorRow_ = std::clamp(count > 0 && values[0] > 0 ? values[0] : 1, 1, kRows);
      cursorColumn_ = std::clamp(count > 1 && values[1] > 0 ? values[1] : 1, 1, kColumns);
      wrapPending_ = false;
      break;
    case 'J':
      if (count == 1 && values[0] == 2) {
        clear();
      } else {
        ++unknownSequences_;
      }
      break;
    case 'K':
      if (count == 1 && values[0] == 2) {
        eraseRow();
      } else {
        ++unknownSequences_;
      }
      break;
    case 'm': selectGraphics(parameters); break;
    default: ++unknownSequences_; break;
  }
}

void RenderedScreen::selectGraphics(std::string_view parameters) {
  int count = 0;
  const std::array<int, 4> values = numbers(parameters, count);
  if (count == 0) {
    attribute_ = defaultAttribute_;
    return;
  }
  if (count > 4) ++unknownSequences_;
  for (int i = 0; i < std::min(count, 4); ++i) {
    const int code = values[i];
    const auto foreground = static_cast<std::uint8_t>(attribute_ & 0x0F);
    const auto background = static_cast<std::uint8_t>(attribute_ & 0xF0);
    if (code == 0) {
      attribute_ = defaultAttribute_;
    } else if (code >= 30 && code <= 37) {
      attribute_ = background | kPcColour[code - 30];
    } else if (code >= 90 && code <= 97) {
      attribute_ = background | kPcColour[code - 90] | 0x08;
    } else if (code == 39) {
      attribute_ = background | (defaultAttribute_ & 0x0F);
    } else if (code >= 40 && code <= 47) {
      attribute_ = foreground | static_cast<std::uint8_t>(kPcColour[code - 40] << 4);
    } else if (code >= 100 && code <= 107) {
      attribute_ = foreground | static_cast<std::uint8_t>((kPcColour[code - 100] | 0x08) << 4);
    } else if (code == 49) {
      attribute_ = foreground | (defaultAttribute_ & 0xF0);
    } else if (code == 7) {
      // Reverse video (a screen without colour): the two colours change places.
      attribute_ = static_cast<std::uint8_t>(foreground << 4 | background >> 4);
    } else {
      ++unknownSequences_;
    }
  }
}

// The whole screen blank in the current colours, as CSI 2J leaves a terminal; the
// cursor stays where it is.
void RenderedScreen::clear() {
  for (Row& row : cells_) row.fill(Cell{u' ', attribute_});
  changed_.fill(true);
}

// The cursor's row blank in the current colours, as CSI 2K leaves a terminal; the
// cursor stays where it is.
void RenderedScreen::eraseRow() {
  cells_[cursorRow_ - 1].fill(Cell{u' ', attribute_});
  changed_[cursorRow_ - 1] = true;
}

}  // namespace k731
