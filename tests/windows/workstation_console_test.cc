// The console of a run through the Windows workstation, in a console on a pty (pty_peer
// console): a run that takes no keys (--once) takes no key typed, and a change of the
// window's size, which Windows tells only as an event among the keys, gets the whole
// screen drawn afresh. The events are put into the console's own input
// buffer with WriteConsoleInputW, as the console puts a resize or a key there.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.h"
#include "cycle/workstation.h"
#include "platform/clock.h"
#include "platform/program_end.h"

#include "console_events.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

// The window's top row as the console holds it; `text` written there first, past the
// loader, when given.
std::string topRow(const std::string& text = "") {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return "(no console)";
  const COORD top{info.srWindow.Left, info.srWindow.Top};
  DWORD count = 0;
  if (!text.empty()) {
    WriteConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(text.size()), top, &count);
  }
  std::string row(10, '\0');
  ReadConsoleOutputCharacterA(output, row.data(), static_cast<DWORD>(row.size()), top, &count);
  row.resize(count);
  return row;
}

TEST(WindowsWorkstationTest, ARunWithoutKeysIsDrawnAfreshAfterAResizeAndTakesNoKey) {
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
      << "standard input is no console: run this under pty_peer console";
  const std::unique_ptr<Workstation> station = startWorkstation();
  SteadyClock clock;
  std::string drawnOver;
  std::string afterResize;
  std::string typed = "(none)";
  int endStatus = 0;
  station->runOnConsole(clock, false, Drawing::kColour, /*apart=*/false, [&](Console& console) {
    console.clearScreen();
    console.write("THE SCREEN");
    // What the console showed while the window was too small stands where the screen was.
    drawnOver = topRow("xxxxxxxxxx");
    putIntoConsole({resizeEvent()});
    console.waitForKeyWithin(100ms);
    afterResize = topRow();
    // A key waiting is none of the run's: a wait for one is the end of the keyboard.
    putIntoConsole({keyPress(L'k')});
    try {
      typed = console.waitForTypedKey();
    } catch (const ProgramEnd& end) {
      endStatus = end.exitStatus;
    }
    return 0;
  });
  EXPECT_EQ("xxxxxxxxxx", drawnOver);
  EXPECT_EQ("THE SCREEN", afterResize);
  EXPECT_EQ("(none)", typed);
  EXPECT_EQ(exit_status::kKeyboardEnded, endStatus);
}

}  // namespace
}  // namespace k731
