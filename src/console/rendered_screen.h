#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace k731 {

/// The operator's screen rebuilt from the bytes the Console renders, for a display
/// that takes character cells instead of a byte stream: the Windows console, whose
/// classic API draws cells and does not interpret escape sequences everywhere.
///
/// It reads what the Console writes and nothing more: cursor moves (CSI row;col H),
/// SGR colours (0, 30-37, 90-97, 40-47, 100-107, 39, 49) and reverse video (7), CSI 2J,
/// CSI 2K (the status row blanked), the cursor shown and hidden (CSI ?25h, CSI ?25l), the
/// bell, and UTF-8 glyphs one cell each. Anything else
/// is counted in unknownSequences() and otherwise ignored, so a change of the Console's
/// rendering that this does not follow shows in the tests, not as garbage on a screen.
class RenderedScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  /// A cell as a cell display takes it: the glyph, and the attribute foreground |
  /// background << 4 counted as the PC palette counts (blue 1, green 2, red 4, bright 8).
  struct Cell {
    char16_t glyph = u' ';
    std::uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
  };
  using Row = std::array<Cell, kColumns>;

  /// Starts blank in `defaultAttribute`, the colours that SGR 0 gives back.
  explicit RenderedScreen(std::uint8_t defaultAttribute = 0x07);

  /// Takes the bytes of one or more shows; a sequence cut between two calls goes on.
  void feed(std::string_view bytes);

  /// Rows and columns count from 1.
  const Cell& cell(int row, int column) const;
  const Row& row(int row) const;
  /// True when a cell of the row was written or cleared since the last markShown().
  bool rowChanged(int row) const;
  /// The rows, the bells and the cursor change as the display has now shown them.
  void markShown();

  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool cursorVisible() const { return cursorVisible_; }
  /// Bells rung since the last markShown().
  int bells() const { return bells_; }
  /// Sequences and control bytes not understood, since the start.
  int unknownSequences() const { return unknownSequences_; }

 private:
  void text(unsigned char byte);
  void put(char16_t glyph);
  void escape(unsigned char byte);
  void finishSequence(unsigned char final);
  void selectGraphics(std::string_view parameters);
  void clear();
  void eraseRow();

  enum class State { kText, kEscape, kSequence };
  std::array<Row, kRows> cells_{};
  std::array<bool, kRows> changed_{};
  std::uint8_t defaultAttribute_;
  std::uint8_t attribute_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool wrapPending_ = false;  ///< a glyph was put in column 80: the next one wraps
  bool cursorVisible_ = true;
  int bells_ = 0;
  int unknownSequences_ = 0;
  State state_ = State::kText;
  std::string sequence_;  ///< the parameter bytes of the open CSI sequence
  char32_t codePoint_ = 0;
  int continuationBytes_ = 0;
};

}  // namespace k731
