#include "cycle/error_screen.h"

#include "console/console.h"

#include <string>

namespace k731 {

namespace {

constexpr int kBoxTop = 11;
constexpr int kBoxBottom = 17;
constexpr int kBoxLeft = 20;
constexpr int kBoxWidth = 40;
constexpr int kTextColumn = 25;

}  // namespace

ErrorScreen::ErrorScreen(Console& console, std::function<void()> closeAllChannels,
                         KeyWaits& keyWaits)
    : console_(console), closeAllChannels_(std::move(closeAllChannels)), keyWaits_(keyWaits) {}

void ErrorScreen::show(const OperationError& error, const std::string& partWritten) {
  try {
    // The cause first, in the box's colours: the box's key prompt is the last thing
    // drawn, so a key pressed once it shows is never taken for one typed before.
    console_.setColours(kForeground, kBackground);
    console_.showStatusRow(partWritten.empty() ? causeLine(error)
                                               : partWritten + "; " + causeLine(error));
    drawBox(error);
    awaitDismissal();
    closeAllChannels_();
  } catch (const OperationError& second) {
    throw FatalFailure("error " + std::to_string(second.number()) +
                       " while the error box showed error " + std::to_string(error.number()) +
                       (second.diagnostic().empty() ? "" : " (" + second.diagnostic() + ")"));
  }
}

// The cause goes with the box: when the program ends while the box waits, the status
// row is blanked too, for the shell's prompt comes there. The end that came first wins
// over a terminal that fails while the row is blanked.
void ErrorScreen::awaitDismissal() {
  try {
    keyWaits_.awaitBoxDismissal();
  } catch (...) {
    try {
      console_.clearStatusRow();
    } catch (...) {
    }
    throw;
  }
  console_.clearStatusRow();
}

void ErrorScreen::drawBox(const OperationError& error) {
  for (int row = kBoxTop; row <= kBoxBottom; ++row) {
    console_.locate(row, kBoxLeft);
    console_.write(std::string(kBoxWidth, ' '));
  }
  console_.locate(12, kTextColumn);
  console_.write("   Errore ");
  console_.writeNumber(error.number());
  console_.writeLine("descrizione:");
  console_.locate(14, kTextColumn);
  console_.writeLine(errorDescription(error.number()));
  // A test bench reads no key: the box stands its time without asking for one.
  if (!keyWaits_.readsKeys()) return;
  console_.locate(16, kTextColumn);
  console_.write("  Press a key to continue ");
}

std::string causeLine(const OperationError& error) {
  std::string line = std::to_string(error.number()) + ": ";
  line += errorMeaning(error.number());
  if (!error.diagnostic().empty()) line += ": " + error.diagnostic();
  return line;
}

}  // namespace k731
