#include "cycle/key_waits.h"

#include "console/console.h"
#include "listing/model_menu.h"

namespace k731 {

KeyWaits::KeyWaits(Console& console, Clock& clock, OperatorChoices choices)
    : console_(console), clock_(clock), choices_(choices) {}

void KeyWaits::awaitConnection(const std::function<void()>& showScreen) {
  if (choices_.once) return;
  showScreen();
  console_.waitForKey();
}

void KeyWaits::awaitKey(std::string_view prompt) {
  if (choices_.once) return;
  console_.writeLine(prompt);
  console_.waitForKey();
}

int KeyWaits::chooseModel(std::string_view question) {
  if (choices_.model != 0) return answerModel(console_, choices_.model, question);
  return k731::chooseModel(console_, question);
}

bool KeyWaits::askToQuit(std::string_view question) {
  if (choices_.once) return true;
  console_.writeLine(question);
  const std::string key = console_.waitForKey();
  return key == "Q" || key == "q";
}

void KeyWaits::awaitBoxDismissal() {
  if (choices_.once) {
    clock_.sleepUntil(clock_.now() + kBoxTime);
    return;
  }
  console_.waitForKey();
}

}  // namespace k731
