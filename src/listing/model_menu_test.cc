#include "listing/model_menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake_clock.h"
#include "console/fake_terminal.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

TEST(NumberInput, ParsesOneNumberOrRefusesTheLine) {
  struct Case {
    std::string line;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"1", 1.0},
      {"2", 2.0},
      {"1.0", 1.0},
      {"01", 1.0},
      {" 2 ", 2.0},
      {"", 0.0},
      {"    ", 0.0},
      {"-1", -1.0},
      {"+2", 2.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"2.", 2.0},
      {"1e0", 1.0},
      {"1E1", 10.0},
      {"25d-1", 2.5},
      {"2D0", 2.0},
      {"1e+2", 100.0},
      {"abc", std::nullopt},
      {"1,2", std::nullopt},
      {"1 2", std::nullopt},
      {"1x", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"e1", std::nullopt},
      {"--1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"\t1", std::nullopt},
      // Numbers beyond the range of a double are numbers all the same.
      {"1e999", HUGE_VAL},
      {"-1e999", -HUGE_VAL},
      {"1000e306", HUGE_VAL},
      {"1e-999", 0.0},
      {"1e99999999999999999999999", HUGE_VAL},
      {"1e-99999999999999999999999", 0.0},
      {std::string(10'000, '9'), HUGE_VAL},
      {"-" + std::string(10'000, '1'), -HUGE_VAL},
      {"0." + std::string(10'000, '0') + "1", 0.0},
      {"0." + std::string(400, '0') + "1e450", 1e49},
      {std::string(10'000, '9') + "x", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE("line \"" + row.line.substr(0, 40) + "\"");
    EXPECT_EQ(row.number, parseNumberInput(row.line));
  }
}

// A row as the screen holds it: the text, then blanks to column 80.
std::string screenRow(const std::string& text) {
  std::string row = text;
  row.resize(Console::kColumns, ' ');
  return row;
}

const std::vector<std::string> kMenu = {
    "Which File Parameter would you like to load for?",
    "[1] MX40",
    "[2] MX180",
};
const std::string kPrompt = "Please, input the choice number ? ";

// The console where the identity screen leaves it: the cursor at column 1 of row 11.
class ModelMenuTest : public ::testing::Test {
 protected:
  ModelMenuTest() {
    console_.clearScreen();
    console_.locate(11, 1);
  }

  void expectRows(int firstRow, const std::vector<std::string>& texts) {
    for (std::size_t index = 0; index < texts.size(); ++index) {
      int row = firstRow + static_cast<int>(index);
      SCOPED_TRACE("row " + std::to_string(row));
      EXPECT_EQ(screenRow(texts[index]), console_.rowText(row));
    }
  }

  FakeClock clock_;
  FakeTerminal terminal_{clock_};
  Console console_{terminal_, clock_};
};

TEST_F(ModelMenuTest, AnAcceptedAnswerEndsTheMenu) {
  struct Case {
    const char* typed;
    int choice;
  };
  const Case cases[] = {{"1", 1}, {"2", 2}, {"1.0", 1}, {"01", 1}, {" 2 ", 2}, {"1e0", 1}};
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string("answer \"") + row.typed + "\"");
    console_.clearScreen();
    console_.locate(11, 1);
    terminal_.pressKeys(std::string(row.typed) + "\r");

    EXPECT_EQ(row.choice, chooseModel(console_));

    expectRows(11, {kMenu[0], kMenu[1], kMenu[2], kPrompt + row.typed, ""});
    EXPECT_EQ(15, console_.cursorRow());
    EXPECT_EQ(1, console_.cursorColumn());
    EXPECT_EQ(0u, terminal_.keyBytesLeft());
  }
}

// --model: the screen is the one of the operator typing the answer, cell for cell, the
// cursor where Enter leaves it; no key is taken.
TEST_F(ModelMenuTest, AGivenAnswerShowsTheScreenOfATypedOne) {
  for (int choice : {1, 2}) {
    SCOPED_TRACE(choice);
    FakeClock typedClock;
    FakeTerminal typedTerminal{typedClock};
    Console typed{typedTerminal, typedClock};
    typed.clearScreen();
    typed.locate(11, 1);
    typedTerminal.pressKeys(std::to_string(choice) + "\r");
    ASSERT_EQ(choice, chooseModel(typed));
    console_.clearScreen();
    console_.locate(11, 1);
    terminal_.pressKeys("x");

    EXPECT_EQ(choice, answerModel(console_, choice));

    for (int row = 1; row <= Console::kTextRows; ++row) {
      EXPECT_EQ(typed.rowText(row), console_.rowText(row)) << "row " << row;
    }
    EXPECT_EQ(typed.cursorRow(), console_.cursorRow());
    EXPECT_EQ(typed.cursorColumn(), console_.cursorColumn());
    EXPECT_EQ(1u, terminal_.keyBytesLeft()) << "the keyboard is not read";
    EXPECT_EQ("x", console_.pollKey());
  }
  EXPECT_EQ(5, errorNumberOf([&] { answerModel(console_, 3); }));
}

TEST_F(ModelMenuTest, AnyOtherNumberShowsTheWholeMenuAgain) {
  for (const char* typed : {"0", "3", "-1", "1.5", ""}) {
    SCOPED_TRACE(std::string("answer \"") + typed + "\"");
    console_.clearScreen();
    console_.locate(11, 1);
    terminal_.pressKeys(std::string(typed) + "\r2\r");

    EXPECT_EQ(2, chooseModel(console_));

    expectRows(11, {kMenu[0], kMenu[1], kMenu[2], kPrompt + typed,
                    kMenu[0], kMenu[1], kMenu[2], kPrompt + "2"});
    EXPECT_EQ(19, console_.cursorRow());
  }
}

// An answer too long to be held is a number out of range, not a typing mistake.
TEST_F(ModelMenuTest, AnAnswerOfTenThousandDigitsShowsTheWholeMenuAgain) {
  const std::string digits(10'000, '9');
  terminal_.pressKeys(digits + "\r2\r");

  EXPECT_EQ(2, chooseModel(console_));

  // The digits scrolled the screen: the prompt and 10,000 digits end 34 cells into a row.
  expectRows(19, {std::string(34, '9'), kMenu[0], kMenu[1], kMenu[2], kPrompt + "2", ""});
  for (int row = 1; row <= Console::kTextRows; ++row) {
    EXPECT_EQ(std::string::npos, console_.rowText(row).find("Redo")) << "row " << row;
  }
  EXPECT_EQ(0u, terminal_.keyBytesLeft());
}

TEST_F(ModelMenuTest, TextThatIsNoNumberRepeatsOnlyThePrompt) {
  terminal_.pressKeys("abc\r1,2\r1\r");

  EXPECT_EQ(1, chooseModel(console_));

  expectRows(11, {kMenu[0], kMenu[1], kMenu[2], kPrompt + "abc", "Redo from start",
                  kPrompt + "1,2", "Redo from start", kPrompt + "1", ""});
  EXPECT_EQ(19, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());
}

TEST_F(ModelMenuTest, TypingIsEchoedAndEditedWithBackspace) {
  // Backspace on an empty line, F1 and Up (keys without a character) and a tab
  // change nothing; Backspace takes the last character off the screen and the line.
  terminal_.pressKeys("\b\x1bOP1\x1b[A\t9\b\b2\r");

  EXPECT_EQ(2.0, inputNumber(console_, "Please, input the choice number "));

  expectRows(11, {kPrompt + "2", ""});
  EXPECT_EQ(12, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());
}

TEST_F(ModelMenuTest, BackspaceReachesBackOverTheRowEnd) {
  // The prompt fills columns 1 to 34; 46 zeros reach column 80 and the 7 wraps.
  std::string zeros(46, '0');
  terminal_.pressKeys(zeros + "7");
  terminal_.pressKeys("\b\b5\r", std::chrono::milliseconds(100));

  EXPECT_EQ(5.0, inputNumber(console_, "Please, input the choice number "));

  expectRows(11, {kPrompt + zeros.substr(1) + "5", ""});
  EXPECT_EQ(12, console_.cursorRow());
  EXPECT_EQ(1, console_.cursorColumn());
}

TEST_F(ModelMenuTest, TheTypedTextWrapsOntoTheNextRow) {
  std::string zeros(46, '0');
  terminal_.pressKeys(zeros + "7\r");

  EXPECT_EQ(7.0, inputNumber(console_, "Please, input the choice number "));

  expectRows(11, {kPrompt + zeros, "7", ""});
  EXPECT_EQ(13, console_.cursorRow());
}

}  // namespace
}  // namespace k731
