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

ErrorScreen::ErrorScreen(Console& console, std::function<void()> closeAllChannels)
    : console_(console), closeAllChannels_(std::move(closeAllChannels)) {}

void ErrorScreen::show(const OperationError& error) {
  try {
    drawBox(error);
    console_.waitForKey();
    closeAllChannels_();
  } catch (const OperationError& second) {
    throw FatalFailure("error " + std::to_string(second.number()) +
                       " while the error box showed error " + std::to_string(error.number()) +
                       (second.diagnostic().empty() ? "" : " (" + second.diagnostic() + ")"));
  }
}

void ErrorScreen::drawBox(const OperationError& error) {
  console_.setColours(kForeground, kBackground);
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
  console_.locate(16, kTextColumn);
  console_.write("  Press a key to continue ");
}

}  // namespace k731
