#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/console_fwd.h"

namespace k731 {

/// The question before the operator's answer; inputNumber adds "? ".
inline constexpr std::string_view kChoicePrompt = "Please, input the choice number ";

/// The menu's first line before a load, and before a check (--verify-only), which
/// writes nothing to the controller.
inline constexpr std::string_view kLoadQuestion = "Which File Parameter would you like to load for?";
inline constexpr std::string_view kCheckQuestion =
    "Which File Parameter would you like to check the controller against?";

/// Shows the model menu under `question` and asks for the choice until the answer is
/// exactly 1 (MX40) or 2 (MX180); every other number shows the whole menu again.
/// Returns 1 or 2.
int chooseModel(Console& console, std::string_view question = kLoadQuestion);

/// Shows the model menu with `choice` (1 or 2) typed in as the answer, for a run whose
/// model the command line gave (--model): the screen reads as if the operator had typed
/// it, and the cursor stands at column 1 of the row after the answer. Returns `choice`.
/// Throws OperationError 5 for any other choice.
int answerModel(Console& console, int choice, std::string_view question = kLoadQuestion);

/// Writes `prompt` and "? " at the cursor, reads one line typed by the operator (shown
/// as typed, ended with Enter, after which the cursor stands at column 1 of the next
/// row) and returns it as a number. A line that is not one number writes
/// "Redo from start" on a line of its own and asks again with the prompt only.
double inputNumber(Console& console, std::string_view prompt);

/// The number a typed line holds: blanks around it ignored, an empty line 0, an
/// optional sign, digits with an optional decimal point and an optional exponent
/// written with E or D in either case. Empty when the line is not one number. A
/// number beyond the range of a double is still a number: infinity with its sign
/// when too large, zero when too small.
std::optional<double> parseNumberInput(std::string_view line);

}  // namespace k731
