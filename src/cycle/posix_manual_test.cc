// The operator who has only the installed program has its manual page: every box the
// program can show, with its meaning and what to do, and every exit status stand in it.
// (The Windows zip has no manual page: its README says the same.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The part of a manual page from ".SH NAME" to the next section.
std::string section(const std::string& manual, const std::string& name) {
  const std::size_t start = manual.find(".SH " + name + "\n");
  if (start == std::string::npos) return {};
  return manual.substr(start, manual.find("\n.SH ", start + 1) - start);
}

TEST(ManualTest, TheBoxTableHoldsEveryNumberABoxCanShowAndNoOther) {
  std::istringstream table(fileText(K731_BOX_TABLE_PATH));
  std::set<int> tabled;
  for (std::string row; std::getline(table, row);) {
    if (row.empty() || row[0] == '#') continue;
    ASSERT_EQ(2, std::count(row.begin(), row.end(), '\t')) << "number, meaning, what to do: " << row;
    tabled.insert(std::stoi(row));
  }
  const std::set<int> shown(std::begin(error_number::kShownInBoxes),
                            std::end(error_number::kShownInBoxes));
  EXPECT_EQ(shown, tabled);
  for (int number : shown) EXPECT_NE("unknown error", errorMeaning(number)) << number;
}

TEST(ManualTest, TheManualPageAndTheReadmeNameEveryBoxAndEveryExitStatus) {
  const std::string manual = fileText(K731_MANUAL_PATH);
  const std::string boxes = section(manual, "ERROR BOXES");
  const std::string statuses = section(manual, "EXIT STATUS");
  const std::string readme = fileText(K731_README_PATH);
  ASSERT_FALSE(boxes.empty()) << K731_MANUAL_PATH;
  for (int number : error_number::kShownInBoxes) {
    const std::string entry = ".TP\n.B " + std::to_string(number) + "\n";
    const std::size_t at = boxes.find(entry);
    ASSERT_NE(std::string::npos, at) << number;
    // Its meaning, then what to do, before the next box.
    const std::string text = boxes.substr(at + entry.size(), boxes.find(".TP", at + 1) - at - entry.size());
    EXPECT_GT(text.find("\n.br\nWhat to do: "), 0u) << number << ": " << text;
    EXPECT_NE(std::string::npos, text.find("\n.br\nWhat to do: ")) << number << ": " << text;
    EXPECT_NE(std::string::npos, readme.find("\n| " + std::to_string(number) + " | ")) << number;
  }
  EXPECT_EQ(std::string::npos, boxes.find("@K731")) << "the table was put in";
  for (int status : {exit_status::kVerifiedOk, exit_status::kKeyboardEnded, exit_status::kRefused,
                     exit_status::kFatal, exit_status::kControllerSilent,
                     exit_status::kListingNotRecognised, exit_status::kVerifyFailed,
                     exit_status::kErrorBox}) {
    EXPECT_NE(std::string::npos, statuses.find(".TP\n.B " + std::to_string(status) + "\n")) << status;
  }
  EXPECT_NE(std::string::npos, statuses.find(".B " + std::to_string(exit_status::kSignalBase) + "+N\n"));
  // The refusals at the start that come from the terminal, whatever the lines' breaks.
  std::string words = statuses;
  std::replace(words.begin(), words.end(), '\n', ' ');
  for (const char* refusal : {"smaller than 80 columns", "TERM unset", "standard output no terminal"}) {
    EXPECT_NE(std::string::npos, words.find(refusal)) << refusal;
  }
}

}  // namespace
}  // namespace k731
