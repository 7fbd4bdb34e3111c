#include "console/console.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "console/cp437.h"
#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {

namespace {

// The ANSI colour number of each PC palette colour 0 to 7: the PC counts blue, green,
// red as bits 0, 1, 2, the ANSI order counts red, green, blue.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int number) { out += std::to_string(number); }

void appendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  appendNumber(out, row);
  out += ';';
  appendNumber(out, column);
  out += 'H';
}

void appendColours(std::string& out, int foreground, int background, Drawing drawing) {
  if (drawing == Drawing::kNoColour) {
    out += background == 0 ? "\x1b[0m" : "\x1b[0;7m";
    return;
  }
  const int foregroundCode = foreground < 8 ? 30 + kAnsiColour[foreground]
                                            : 90 + kAnsiColour[foreground - 8];
  out += "\x1b[";
  appendNumber(out, foregroundCode);
  out += ';';
  appendNumber(out, 40 + kAnsiColour[background]);
  out += 'm';
}

// A cell that no real cell equals, so the first show draws the whole text area.
constexpr Cell kNeverShown{0, 0xFF, 0xFF};

// A side the terminal cannot tell (0) is taken to be large enough, as it always was.
bool tooSmall(int columns, int rows) {
  return (columns > 0 && columns < Console::kColumns) || (rows > 0 && rows < Console::kTextRows);
}

std::string sizeText(int columns, int rows) {
  return std::to_string(columns) + "x" + std::to_string(rows);
}

}  // namespace

Console::Console(Terminal& terminal, Clock& clock, Drawing drawing)
    : terminal_(terminal), clock_(clock), drawing_(drawing) {
  forgetShown();
}

// As if the terminal had never shown anything: the next show clears it and draws every
// cell, the colours and the cursor. The status row, if it shows, goes on the row it
// belongs on at the terminal's size now.
void Console::forgetShown() {
  for (auto& row : shown_) row.fill(kNeverShown);
  shownColours_.reset();
  shownRow_ = 0;
  shownColumn_ = 0;
  firstShow_ = true;
  statusErasedRow_ = 0;  // the clear takes it away
  if (statusOnRow_ != 0) statusOnRow_ = statusRowOnTerminal();
}

void Console::redrawAll() {
  if (plain()) return;  // lines once written stay written
  if (showing_) {
    redrawDue_ = true;
    return;
  }
  if (tooSmall(terminal_.columns(), terminal_.rows())) {
    showSizeRequest();
    return;
  }
  const bool wasTooSmall = std::exchange(tooSmall_, false);
  if (firstShow_ && !wasTooSmall) return;  // the next show draws everything anyway
  forgetShown();
  show();
}

std::string Console::terminalSizeProblem() const {
  if (plain()) return {};
  const int columns = terminal_.columns();
  const int rows = terminal_.rows();
  if (!tooSmall(columns, rows)) return {};
  return sizeText(columns, rows) + " (columns x rows); the screens need " +
         sizeText(kColumns, kTextRows);
}

// Screens drawn on a smaller terminal would wrap and scroll into a muddle, so it gets one
// line in their place; the screen model goes on, and is drawn whole when there is room.
void Console::showSizeRequest() {
  tooSmall_ = true;
  forgetShown();
  std::string out = "\x1b[0m\x1b[2J\x1b[1;1HPlease make the terminal at least ";
  out += sizeText(kColumns, kTextRows) + " (it is " +
         sizeText(terminal_.columns(), terminal_.rows()) + ")";
  sendToTerminal(out);
}

void Console::clearScreen() {
  for (int row = 0; row < kTextRows; ++row) cells_[row].fill(blank());
  row_ = 1;
  column_ = 1;
  if (plain()) sendPlain(plainLines_.cleared());
  show();
}

void Console::locate(int row, int column) {
  if (row < 1 || row > kTextRows || column < 1 || column > kColumns) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "locate " + std::to_string(row) + "," + std::to_string(column));
  }
  row_ = row;
  column_ = column;
  if (plain()) sendPlain(plainLines_.moveTo(row, column));
  show();
}

void Console::setColours(int foreground, int background) {
  if (foreground < 0 || foreground > 15 || background < 0 || background > 7) {
    throw OperationError(error_number::kArgumentOutOfRange, "colours " + std::to_string(foreground) +
                                                                "," + std::to_string(background));
  }
  foreground_ = static_cast<std::uint8_t>(foreground);
  background_ = static_cast<std::uint8_t>(background);
}

void Console::write(std::string_view text) {
  if (plain()) sendPlain(plainLines_.write(text, row_, column_));
  writeItem(text);
  show();
}

void Console::writeLine(std::string_view text) {
  if (plain()) {
    std::string out = text.empty() ? std::string() : plainLines_.write(text, row_, column_);
    sendPlain(out + plainLines_.lineEnd(row_));
  }
  writeItem(text);
  lineEnd();
  show();
}

void Console::writeNumber(long long number) {
  // Through the unsigned value, so the most negative number has its digits too.
  unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                            : static_cast<unsigned long long>(number);
  std::string item = number < 0 ? "-" : " ";
  item += std::to_string(magnitude);
  item += ' ';
  write(item);
}

void Console::beep() {
  bellPending_ = true;
  show();
}

// A terminal that cannot tell its size is taken to have the console's 25 rows.
int Console::statusRowOnTerminal() const {
  const int terminalRows = terminal_.rows();
  return terminalRows > 0 && terminalRows < kRows ? terminalRows : kRows;
}

void Console::showStatusRow(std::string_view text) {
  const int onRow = statusRowOnTerminal();
  if (statusOnRow_ != 0 && statusOnRow_ != onRow) statusErasedRow_ = statusOnRow_;
  // On a row of its own for the first time it is drawn whole, whatever stood there.
  if (statusOnRow_ != onRow) shown_[kRows - 1].fill(kNeverShown);
  statusOnRow_ = onRow;
  auto& status = cells_[kRows - 1];
  status.fill(blank());
  const std::size_t length = std::min<std::size_t>(text.size(), kColumns);
  for (std::size_t i = 0; i < length; ++i) status[i].byte = static_cast<unsigned char>(text[i]);
  if (plain()) sendPlain(plainLines_.statusRow(text.substr(0, length)));
  show();
}

void Console::clearStatusRow() {
  if (statusOnRow_ == 0) return;
  statusErasedRow_ = statusOnRow_;
  statusOnRow_ = 0;
  cells_[kRows - 1].fill(Cell{});
  show();
}

void Console::finishOutput() {
  if (plain()) sendPlain(plainLines_.finish());
}

void Console::sendPlain(const std::string& bytes) {
  if (!bytes.empty()) sendToTerminal(bytes);
}

void Console::stepPause() { clock_.sleepUntil(clock_.now() + kStepPause); }

const Cell& Console::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    throw std::out_of_range("Console::cell");
  }
  return cells_[row - 1][column - 1];
}

std::string Console::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text += static_cast<char>(cell(row, column).byte);
  }
  return text;
}

// The fit rule: an item that would end after column 80 starts on a new row, unless it
// already starts in column 1. The cursor past the end of the row counts as column 81.
void Console::writeItem(std::string_view item) {
  const auto end = column_ + static_cast<long long>(item.size()) - 1;
  if (!item.empty() && end > kColumns && column_ != 1) lineEnd();
  for (char c : item) put(static_cast<unsigned char>(c));
}

void Console::put(unsigned char byte) {
  if (column_ > kColumns) lineEnd();  // the wrap of a character after column 80
  at(row_, column_) = Cell{byte, foreground_, background_};
  ++column_;
}

void Console::lineEnd() {
  if (row_ >= kTextRows) {
    scrollUp();
  } else {
    ++row_;
  }
  column_ = 1;
}

void Console::scrollUp() {
  if (plain()) plainLines_.scrolled();
  std::copy(cells_.begin() + 1, cells_.begin() + kTextRows, cells_.begin());
  cells_[kTextRows - 1].fill(blank());
}

// Shows what changed since the last show, the bell and the cursor, in one write.
// Nothing while the size request stands: the screen comes whole once there is room.
void Console::show() {
  if (tooSmall_ || plain()) return;
  std::string out;
  if (firstShow_) out += "\x1b[0m\x1b[2J";
  renderCells(out);
  if (bellPending_) out += '\a';
  bellPending_ = false;
  // The cursor past the end of the row stays in column 80 on the terminal.
  const int column = std::min(column_, kColumns);
  if (!out.empty() || row_ != shownRow_ || column != shownColumn_) {
    appendCursorTo(out, row_, column);
  }
  if (out.empty()) return;
  shownRow_ = row_;
  shownColumn_ = column;
  firstShow_ = false;
  sendToTerminal(out);
}

// The keys waiting are counted as the show begins: a terminal that learns of a change
// of its size while counting them may ask for a redraw, which then comes after it.
void Console::sendToTerminal(const std::string& out) {
  if (displayGone_) return;
  showing_ = true;
  try {
    markTypedAhead();
    terminal_.show(out);
  } catch (const std::system_error& failure) {
    showing_ = false;
    if (!carryOn_) throw;
    giveUpDisplay(failure.what());
    return;
  } catch (const ProgramEnd& end) {
    showing_ = false;
    // A terminal that hung up; a signal that came meanwhile ends the run all the same.
    if (!carryOn_ || end.exitStatus != exit_status::kKeyboardEnded) throw;
    giveUpDisplay("terminal: it went away");
    return;
  } catch (...) {
    showing_ = false;
    throw;
  }
  showing_ = false;
  if (std::exchange(redrawDue_, false)) redrawAll();
}

void Console::giveUpDisplay(std::string why) {
  displayGone_ = true;
  displayLost_ = std::move(why);
}

// Draws each run of changed cells after one cursor move; the cursor is hidden while
// it jumps about. A text row under the status row waits until the status row is gone.
void Console::renderCells(std::string& out) {
  const auto start = out.size();
  eraseStatusRow(out);
  for (int row = 1; row <= kTextRows; ++row) {
    if (row != statusOnRow_) renderRow(out, row, row);
  }
  if (statusOnRow_ != 0) renderRow(out, kStatusRow, statusOnRow_);
  if (out.size() == start) return;
  out.insert(start, "\x1b[?25l");
  out += "\x1b[?25h";
}

void Console::renderRow(std::string& out, int row, int terminalRow) {
  bool inRun = false;
  for (int column = 1; column <= kColumns; ++column) {
    const Cell& now = cells_[row - 1][column - 1];
    Cell& shown = shown_[row - 1][column - 1];
    if (now == shown) {
      inRun = false;
      continue;
    }
    if (!inRun) appendCursorTo(out, terminalRow, column);
    inRun = true;
    const std::pair colours{now.foreground, now.background};
    if (shownColours_ != colours) appendColours(out, now.foreground, now.background, drawing_);
    shownColours_ = colours;
    appendCp437Glyph(out, now.byte);
    shown = now;
  }
}

// The terminal's own blank, not a palette colour: the row looks as before the status
// row was first shown, and the shell's prompt comes there at the end.
void Console::eraseStatusRow(std::string& out) {
  if (statusErasedRow_ == 0) return;
  appendCursorTo(out, statusErasedRow_, 1);
  out += "\x1b[0m\x1b[2K";
  shownColours_.reset();
  shown_[kRows - 1].fill(Cell{});
  if (statusErasedRow_ <= kTextRows) shown_[statusErasedRow_ - 1].fill(kNeverShown);
  statusErasedRow_ = 0;
}

std::string Console::pollKey() {
  std::optional<QueuedKey> key = nextKey();
  return key ? std::move(key->text) : std::string();
}

std::optional<Console::QueuedKey> Console::nextKey() {
  if (keys_.empty()) {
    takeInput();
    settleSequence();
  }
  if (keys_.empty()) return std::nullopt;
  QueuedKey key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// A key pressed during loading would otherwise answer the quit question the moment it
// shows, and the verdict would be gone before anyone read it.
std::string Console::waitForKey() {
  for (;;) {
    std::optional<QueuedKey> key = nextKey();
    if (!key) {
      terminal_.waitForInput(std::nullopt);
    } else if (!key->typedAhead && !tooSmall_) {
      return std::move(key->text);
    }
  }
}

std::string Console::waitForTypedKey() {
  for (;;) {
    std::string key = pollKey();
    if (!key.empty()) return key;
    terminal_.waitForInput(std::nullopt);
  }
}

bool Console::waitForKeyWithin(Clock::Duration timeout) {
  const auto deadline = clock_.now() + timeout;
  markTypedAhead();
  for (;;) {
    if (takeKeyPressedSince()) return true;
    if (clock_.now() >= deadline || !terminal_.waitForInput(deadline)) return false;
  }
}

// Takes the first key pressed since the keys were last marked typed ahead, leaving
// those in the queue.
bool Console::takeKeyPressedSince() {
  takeInput();
  settleSequence();
  const auto pressed = std::find_if(keys_.begin(), keys_.end(),
                                    [](const QueuedKey& key) { return !key.typedAhead; });
  if (pressed == keys_.end()) return false;
  keys_.erase(pressed);
  return true;
}

// Everything the keyboard has given so far counts as typed ahead from now on: the keys
// queued, an escape sequence begun, and the bytes the terminal holds unread.
void Console::markTypedAhead() {
  for (QueuedKey& key : keys_) key.typedAhead = true;
  typedAheadSequence_ = decoder_.midSequence();
  typedAheadBytes_ = terminal_.keyBytesWaiting();
}

// Moves the waiting key bytes from the terminal through the decoder into the key queue.
// The terminal gives its bytes in the order typed, so those it held at the last show
// come first.
void Console::takeInput() {
  const std::string bytes = terminal_.readInput();
  if (bytes.empty()) return;
  const bool wasOpen = decoder_.midSequence();
  const std::size_t ahead = std::min(bytes.size(), typedAheadBytes_);
  typedAheadBytes_ -= ahead;
  const std::string_view taken(bytes);
  decode(taken.substr(0, ahead), true);
  decode(taken.substr(ahead), false);
  if (!wasOpen && decoder_.midSequence()) sequenceStart_ = clock_.now();
}

void Console::decode(std::string_view bytes, bool typedAhead) {
  if (bytes.empty()) return;
  for (std::string& key : decoder_.feed(bytes)) queueKey(std::move(key), typedAhead);
  if (typedAhead && decoder_.midSequence()) typedAheadSequence_ = true;
}

// The first key after an open escape sequence is that sequence's key, typed when its
// ESC was.
void Console::queueKey(std::string key, bool typedAhead) {
  const bool sequenceAhead = std::exchange(typedAheadSequence_, false);
  keys_.push_back(QueuedKey{std::move(key), typedAhead || sequenceAhead});
}

// An escape sequence left open gets the rest of its bound to complete; when nothing
// more comes, an ESC alone is the Escape key.
void Console::settleSequence() {
  while (decoder_.midSequence()) {
    const auto deadline = sequenceStart_ + KeyDecoder::kSequenceBound;
    if (clock_.now() >= deadline || !terminal_.waitForInput(deadline)) {
      queueKey(decoder_.finish(), false);
      return;
    }
    takeInput();
  }
}

}  // namespace k731
