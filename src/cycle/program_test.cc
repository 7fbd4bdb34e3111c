#include "cycle/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/fake_clock.h"
#include "platform/fake_file_system.h"
#include "console/fake_terminal.h"
#include "platform/program_end.h"
#include "cycle/scripted_controller.h"
#include "link/fake_serial_device.h"

namespace k731 {
namespace {

constexpr const char* kPort = "/dev/fake-com1";

// Size of record k of the test listing: records fed by the identity are two bytes wide.
int recordSize(int k) {
  if (k == 2 || (k >= 20 && k <= 29) || k == 146 || k == 147) return 2;
  return k % 3 == 0 ? 1 : (k % 3 == 1 ? 2 : 4);
}

std::string recordValue(int k) {
  switch (recordSize(k)) {
    case 1: return std::to_string(k % 200);
    case 2: return std::to_string(k * 100);
    default: return std::to_string(-k * 100000);
  }
}

// A listing of 160 records from &H1000, CR LF line ends.
std::string testListing() {
  std::string listing = "&H1000\r\n";
  for (int k = 1; k <= 160; ++k) {
    listing += std::to_string(recordSize(k)) + ",PARAM_" + std::to_string(k) + "," +
               recordValue(k) + "\r\n";
  }
  return listing;
}

// A fake clock that notes every step pause (a sleep of Console::kStepPause) in a list of
// events, so the list shows where each pause stands among what went on the line.
class PauseNotingClock : public FakeClock {
 public:
  void sleepUntil(TimePoint deadline) override {
    if (events != nullptr && deadline - now() == Console::kStepPause) {
      events->push_back("step pause");
    }
    FakeClock::sleepUntil(deadline);
  }
  std::vector<std::string>* events = nullptr;
};

// A write as the course names it: "frame 407 read", "frame 500 write", "E line".
std::string writeName(const std::string& event) {
  auto byteAt = [&](std::size_t at) {
    return static_cast<char>(std::stoi(event.substr(at, 2), nullptr, 16));
  };
  // "sent 02 80 34 30 37 30 ...": three digits, then 30 for a read or 31 for a write.
  if (!event.starts_with("sent 02 80 ")) return std::string(1, byteAt(5)) + " line";
  std::string digits = {byteAt(11), byteAt(14), byteAt(17)};
  return "frame " + digits + (byteAt(20) == '1' ? " write" : " read");
}

// The device's events with each write named and a run of equal command lines made one
// entry with " x N".
std::vector<std::string> lineCourse(const std::vector<std::string>& events) {
  std::vector<std::string> course;
  int run = 0;
  for (const std::string& event : events) {
    const bool written = event.starts_with("sent ");
    const std::string entry = written ? writeName(event) : event;
    if (written && run > 0 && course.back().starts_with(entry)) {
      course.back() = entry + " x " + std::to_string(++run);
      continue;
    }
    course.push_back(entry);
    run = written ? 1 : 0;
  }
  return course;
}

class ProgramTest : public testing::Test {
 protected:
  ProgramTest() : device(ports.add(kPort)), controller(device) {
    files.files["518244.txt"] = testListing();
    controller.answerIdentity("518244 ");
  }

  int run() {
    Program program(console, clock, files, ports, LinkSettings{kPort});
    return program.run();
  }

  /// The operator's answers, one for each key wait in turn, typed once it shows.
  void answer(std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) terminal.answerKeyWait(key);
  }

  std::string row(int r) const { return console.rowText(r); }
  std::string screen() const {
    std::string text;
    for (int r = 1; r <= Console::kTextRows; ++r) text += console.rowText(r) + "\n";
    return text;
  }

  PauseNotingClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
  InMemoryFileSystem files;
  FakeSerialPortOpener ports{clock};
  FakeSerialDevice& device;
  ScriptedController controller;
};

TEST_F(ProgramTest, WholeCycleLoadsVerifiesAndQuits) {
  answer({" ",      // connect screen
          "1\r",    // model MX40
          "q"});    // quit question
  EXPECT_EQ(0, run());

  const std::string& transfer = files.files.at("transfer.txt");
  EXPECT_EQ(0u, transfer.find("&H1000\r\n2,PARAM_1,100\r\n2,PARAM_2,6703\r\n1,PARAM_3,3\r\n"));
  EXPECT_NE(std::string::npos, transfer.find("\r\n2,PARAM_2,6703\r\n"));  // structure CRC 1A2F
  EXPECT_NE(std::string::npos, transfer.find("\r\n2,PARAM_20,21326\r\n"));  // "SN"
  EXPECT_NE(std::string::npos, transfer.find("\r\n2,PARAM_146,120\r\n"));   // VE
  EXPECT_NE(std::string::npos, transfer.find("\r\n2,PARAM_147,100\r\n"));   // VREF

  std::string report = files.files.at("verif.tmp");
  EXPECT_EQ("Esito comparazione : ----- File: PARAM_154 con Convertitore ----------\r\n"
            "\r\n\r\n\r\n\r\n"
            "                         Riscontrate 0  differenze\r\n",
            report);
  EXPECT_NE(std::string::npos, screen().find("- Verify OK"));
  EXPECT_EQ(std::string::npos, screen().find("- Verify Failed"));

  // Register frames: six identity reads, serial mode, monitor mode; then monitor lines.
  ASSERT_EQ(8u, controller.frames.size());
  EXPECT_EQ(std::string("\x02\x80" "4070\x03" "80"), controller.frames[0]);
  EXPECT_EQ(std::string("\x02\x80" "5001" "1\x03" "B6"), controller.frames[7]);
  ASSERT_FALSE(controller.commands.empty());
  EXPECT_EQ("C1A2F", controller.commands.front());
  EXPECT_EQ(0x00, controller.memory[0x1000]);  // record 1: 100 in two bytes, 00 64
  EXPECT_EQ(0x64, controller.memory[0x1001]);
  EXPECT_FALSE(device.dtr);
  EXPECT_FALSE(device.rts);
  EXPECT_EQ("closed", device.events.back());
}

// The four step pauses: before the serial-mode request, before and after the monitor-mode
// request, after the "C" command. RTS frames each register request, and the monitor-mode
// request drops it until the port is closed.
TEST_F(ProgramTest, StepPausesAndRtsStandAtTheirPlacesInTheCycle) {
  clock.events = &device.events;
  answer({" 1\r", "q"});
  ASSERT_EQ(0, run());

  using Texts = std::vector<std::string>;
  Texts expected = {"discard", "dtr on", "rts off"};
  for (const char* request :
       {"407 read", "323 read", "404 read", "311 read", "310 read", "325 read"}) {
    const Texts exchange = {"rts off", "frame " + std::string(request), "drain", "rts on"};
    expected.insert(expected.end(), exchange.begin(), exchange.end());
  }
  const std::string bytes = std::to_string(controller.commands.size() / 2);  // one E, one R
  const Texts monitor = {"step pause", "rts off", "frame 008 write", "drain", "rts on",
                         "step pause", "rts off", "frame 500 write", "step pause", "C line",
                         "step pause", "E line x " + bytes, "R line x " + bytes,
                         "drain", "dtr off", "rts off", "closed"};
  expected.insert(expected.end(), monitor.begin(), monitor.end());
  EXPECT_EQ(expected, lineCourse(device.events));
}

TEST_F(ProgramTest, ClosingAdviceAndQuitQuestionFollowTheVerdict) {
  answer({" 2\r"});  // MX180 with a blank variant character: "2207K4.txt"
  files.files["2207K4.txt"] = testListing();
  answer({"q"});
  ASSERT_EQ(0, run());
  std::string text = screen();
  std::size_t advice = text.find(" WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE \n"
                                 "THE UPDATING LEVEL. SWITCH OFF THE CONTROLLER");
  ASSERT_NE(std::string::npos, advice) << text;
  EXPECT_NE(std::string::npos, text.find(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE", advice));
  EXPECT_LT(text.find("- Verify OK"), advice);
}

TEST_F(ProgramTest, AnyOtherKeyStartsTheNextCycleAndReopensThePort) {
  answer({" 1\r", "\x1b",  // Escape at the quit question: next cycle
          " 1\r", "Q"});
  EXPECT_EQ(0, run());
  EXPECT_EQ(2, ports.opens);  // no 55: the first cycle closed the port
  EXPECT_EQ(16u, controller.frames.size());
}

TEST_F(ProgramTest, UnrecognisedControllerIsRefused) {
  controller.answerIdentity("2207k4 ");
  answer({" ", " "});
  EXPECT_EQ(exit_status::kListingNotRecognised, run());
  EXPECT_EQ("PARAMETER LISTING NOT RECOGNIZED", row(7).substr(0, 32));
  EXPECT_EQ("Press any key to continue", row(8).substr(0, 25));
  EXPECT_EQ(1u, controller.frames.size());  // nothing more is read or written
  EXPECT_TRUE(files.files.count("transfer.txt") == 0);
  EXPECT_EQ("closed", device.events.back());
}

TEST_F(ProgramTest, SilentControllerEndsTheProgram) {
  controller.replies.clear();
  answer({" "});
  EXPECT_EQ(exit_status::kControllerSilent, run());
  EXPECT_EQ(3u, controller.frames.size());
  EXPECT_NE(std::string::npos, screen().find("CONTROLLER DOES NOT RESPOND"));
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(5));
  EXPECT_LT(clock.elapsed(), std::chrono::seconds(6));
}

TEST_F(ProgramTest, MissingListingShowsTheBoxAndRestartsInRed) {
  files.files.erase("518244.txt");
  files.files["transfer.txt"] = "earlier";
  answer({" 1\r", "x"});  // x dismisses the box
  EXPECT_EQ(1, run());      // the keyboard ends at the restarted connect screen

  EXPECT_EQ("earlier", files.files.at("transfer.txt"));
  EXPECT_EQ("Please connect the controller to the COM1, switch on the controller;",
            row(4).substr(0, 68));
  EXPECT_EQ(15, console.cell(4, 1).foreground);
  EXPECT_EQ(4, console.cell(24, 80).background);  // the whole text area is red
  EXPECT_EQ(1, ports.opens);
  EXPECT_FALSE(device.dtr);
}

TEST_F(ProgramTest, ErrorBoxForMissingListing) {
  files.files.erase("518244.txt");
  answer({" 1\r"});
  EXPECT_EQ(1, run());  // the keyboard ends while the box waits
  EXPECT_EQ("   Errore  53 descrizione:", row(12).substr(24, 26));
  EXPECT_EQ("    File not Found !!!", row(14).substr(24, 22));
  EXPECT_EQ("  Press a key to continue ", row(16).substr(24, 26));
  for (int r = 11; r <= 17; ++r) {
    SCOPED_TRACE(r);
    if (r % 2) {
      EXPECT_EQ(std::string(40, ' '), row(r).substr(19, 40));
    }
    EXPECT_EQ(4, console.cell(r, 20).background);
    EXPECT_EQ(4, console.cell(r, 59).background);
    EXPECT_NE(4, console.cell(r, 60).background);
    EXPECT_NE(4, console.cell(r, 19).background);
  }
  EXPECT_FALSE(device.dtr);  // every channel closed at the end
}

// A listing the loader or the read-back would fail on is refused once the transfer
// file is written: the controller hears the identity reads and nothing more.
struct MalformedListing {
  const char* name;
  std::string header;  // line 1 of the listing
  int record;          // record whose line is replaced, 0: none
  std::string line;
  int box;
};
void PrintTo(const MalformedListing& c, std::ostream* out) { *out << c.name; }

class MalformedListingTest : public ProgramTest,
                             public testing::WithParamInterface<MalformedListing> {};

TEST_P(MalformedListingTest, GivesItsBoxBeforeAnythingIsSentToTheController) {
  const MalformedListing& c = GetParam();
  std::string listing = testListing();
  listing.replace(0, listing.find("\r\n"), c.header);
  if (c.record > 0) {
    std::string line = "\r\n" + std::to_string(recordSize(c.record)) + ",PARAM_" +
                       std::to_string(c.record) + "," + recordValue(c.record) + "\r\n";
    std::size_t at = listing.find(line);
    ASSERT_NE(std::string::npos, at);
    listing.replace(at, line.size(), "\r\n" + c.line + "\r\n");
  }
  files.files["518244.txt"] = listing;
  answer({" 1\r"});
  EXPECT_EQ(1, run());  // the keyboard ends while the box waits

  char boxRow[32];
  std::snprintf(boxRow, sizeof boxRow, "   Errore  %d descrizione:", c.box);
  EXPECT_EQ(boxRow, row(12).substr(24, std::string(boxRow).size())) << screen();
  EXPECT_EQ("    Error not identified", row(14).substr(24, 24));
  EXPECT_EQ(6u, controller.frames.size()) << "the identity reads only: no serial-mode request";
  EXPECT_EQ(std::vector<std::string>{}, controller.commands);
  EXPECT_FALSE(controller.monitorMode);
  EXPECT_EQ(std::string::npos, screen().find("- Putting the controller in Serial Mode"));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, MalformedListingTest,
    testing::Values(
        MalformedListing{"TitleForAStartAddress", "xyz", 0, "", 13},
        MalformedListing{"EmptyFirstLine", "", 0, "", 13},
        MalformedListing{"Utf16ByteOrderMark", "\xFF\xFE&H1000", 0, "", 13},
        MalformedListing{"Utf8ByteOrderMarkBeforeATitle", "\xEF\xBB\xBFxyz", 0, "", 13},
        MalformedListing{"SizeThree", "&H1000", 40, "3,PARAM_40,5", 6},
        MalformedListing{"SizeOf32767", "&H1000", 150, "32767,PARAM_150,5", 6},
        MalformedListing{"ValueBeyond32Bits", "&H1000", 40, "4,PARAM_40,2147483648", 6},
        // The listing is read item by item: record 41 on takes its neighbours' fields.
        MalformedListing{"FourItemsShiftTheListing", "&H1000", 40, "2,PARAM,40,1", 6},
        // A quoted comma gives the transfer line four fields, which the loader would
        // read into the next line.
        MalformedListing{"QuotedCommaInAName", "&H1000", 40, "2,\"PARAM,40\",1", 5}),
    [](const testing::TestParamInfo<MalformedListing>& test) { return test.param.name; });

TEST_F(ProgramTest, ByteOrderMarkBeforeTheStartAddressIsSkipped) {
  files.files["518244.txt"] = "\xEF\xBB\xBF" + testListing();
  answer({" 1\r", "q"});
  EXPECT_EQ(0, run());
  EXPECT_EQ(0u, files.files.at("transfer.txt").find("&H1000\r\n2,PARAM_1,100\r\n"));
  EXPECT_EQ(0x00, controller.memory[0x1000]);  // record 1: 100 in two bytes, 00 64
  EXPECT_EQ(0x64, controller.memory[0x1001]);
  EXPECT_NE(std::string::npos, screen().find("- Verify OK"));
}

TEST_F(ProgramTest, KeyboardEndAtTheConnectScreenEndsWithStatusOne) {
  EXPECT_EQ(1, run());
  EXPECT_EQ(0, ports.opens);
}

TEST_F(ProgramTest, StuckControllerMemoryFailsTheVerification) {
  controller.writeReply = '*';
  answer({" 1\r", "q"});
  // Record 3, the value 3 in one byte at 1004, is stored as 00.
  device.onSend = [inner = device.onSend](std::string_view bytes) {
    if (bytes.substr(0, 5) == "E1004") {
      inner(std::string("E100400\r"));
      return;
    }
    inner(bytes);
  };
  EXPECT_EQ(exit_status::kVerifyFailed, run());
  std::string report = files.files.at("verif.tmp");
  EXPECT_NE(std::string::npos, report.find("   PARAM_3"));
  EXPECT_NE(std::string::npos, report.find("Riscontrate 1  differenze"));
  EXPECT_NE(std::string::npos, screen().find("- Verify Failed"));
  EXPECT_NE(std::string::npos, terminal.allShown().find('\a'));
}

// A quit exits with the verdict of the cycle that asked the quit question: an earlier
// cycle's verdict, good or bad, does not count.
TEST_F(ProgramTest, QuitExitsWithTheLastCyclesVerdict) {
  struct Case {
    const char* name;
    std::vector<bool> stuck;  ///< per cycle: record 3's byte at 1004 is stored as 00
    int status;
  };
  const Case cases[] = {
      {"ok", {false}, exit_status::kVerifiedOk},
      {"failed", {true}, exit_status::kVerifyFailed},
      {"failed, then ok", {true, false}, exit_status::kVerifiedOk},
      {"ok, then failed", {false, true}, exit_status::kVerifyFailed},
  };
  const auto controllerReceives = device.onSend;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t cycle = 0;
    device.onSend = [&, inner = controllerReceives](std::string_view bytes) {
      if (bytes.starts_with("C1A2F")) ++cycle;
      if (bytes.starts_with("E1004") && c.stuck.at(cycle - 1)) {
        inner(std::string("E100400\r"));
        return;
      }
      inner(bytes);
    };
    for (std::size_t k = 1; k <= c.stuck.size(); ++k) {
      answer({" 1\r", k < c.stuck.size() ? "n" : "q"});
    }
    EXPECT_EQ(c.status, run());
    EXPECT_EQ(c.stuck.size(), cycle);
    EXPECT_EQ(0u, terminal.keyBytesLeft());
  }
}

// A terminating signal arrives as ProgramEnd from whatever wait the program is in;
// here the controller model raises it at a chosen command.
TEST_F(ProgramTest, SignalsCloseThePortWithItsLinesDroppedAtEveryStage) {
  struct Case {
    const char* stage;
    std::string trigger;  // the first bytes of the write during which the signal comes
    int signalNumber;
  };
  const Case cases[] = {
      {"register exchange", std::string("\x02\x80" "404"), 2},
      {"loading", "E1010", 15},
      {"verification", "R1010", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    FakeSerialDevice& line = ports.add(std::string(kPort) + c.stage);
    ScriptedController scripted(line);
    scripted.answerIdentity("518244 ");
    line.onSend = [&, inner = line.onSend](std::string_view bytes) {
      if (bytes.substr(0, c.trigger.size()) == c.trigger) throw ProgramEnd{128 + c.signalNumber};
      inner(bytes);
    };
    answer({" 1\r"});
    Program program(console, clock, files, ports, LinkSettings{std::string(kPort) + c.stage});
    EXPECT_EQ(128 + c.signalNumber, program.run());
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ("closed", line.events.back());
  }
  // The report begun before the signal keeps the lines written so far.
  EXPECT_EQ(0u, files.files.at("verif.tmp").find("Esito comparazione : ----- File: PARAM_154"));
}

TEST_F(ProgramTest, KeyboardEndAtEveryWaitEndsWithStatusOne) {
  struct Case {
    const char* wait;
    std::string keys;
  };
  const Case cases[] = {
      {"connect screen", ""},
      {"model menu", " "},
      {"half-typed answer", " 1"},
      {"quit question", " 1\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    if (!c.keys.empty()) answer({c.keys});
    EXPECT_EQ(1, run());
    EXPECT_FALSE(device.dtr);
    EXPECT_EQ(0u, terminal.keyBytesLeft());
  }
}

// Screens on a terminal smaller than 80 x 24 come out garbled: such a terminal is refused
// before anything is shown. One that cannot tell its size is taken as it is.
TEST_F(ProgramTest, TerminalSmallerThanTheScreensIsRefusedBeforeAnyScreen) {
  struct Case {
    int columns;
    int rows;
    int status;
    std::string report;
  };
  const Case cases[] = {
      {79, 24, exit_status::kRefused, "the terminal is 79x24 (columns x rows); the screens need 80x24"},
      {80, 23, exit_status::kRefused, "the terminal is 80x23 (columns x rows); the screens need 80x24"},
      {80, 24, exit_status::kKeyboardEnded, ""},  // the keyboard ends at the connect screen
      {200, 60, exit_status::kKeyboardEnded, ""},
      {0, 0, exit_status::kKeyboardEnded, ""},  // a size it cannot tell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    terminal.displayColumns = c.columns;
    terminal.displayRows = c.rows;
    const std::size_t shows = terminal.shows.size();
    Program program(console, clock, files, ports, LinkSettings{kPort});
    EXPECT_EQ(c.status, program.run());
    EXPECT_EQ(c.report, program.endReport());
    EXPECT_EQ(c.report.empty(), terminal.shows.size() > shows);
  }
  EXPECT_EQ(0, ports.opens);
}

// A key typed before a screen was shown was meant for an earlier one: it must never
// answer this one. Each row ends with the keyboard at the wait the key would have
// answered, so the program ends there (status 1) with that screen standing.
struct TypedAhead {
  const char* wait;
  void (*arrange)(class TypedAheadTest&);
  std::string shown;  // on the screen at the end
  int opens;          // of the port
};
void PrintTo(const TypedAhead& c, std::ostream* out) { *out << c.wait; }

class TypedAheadTest : public ProgramTest, public testing::WithParamInterface<TypedAhead> {
 public:
  using ProgramTest::answer;
  using ProgramTest::controller;
  using ProgramTest::device;
  using ProgramTest::files;
  using ProgramTest::terminal;
};

TEST_P(TypedAheadTest, KeyTypedBeforeTheScreenNeverAnswersIt) {
  const TypedAhead& c = GetParam();
  c.arrange(*this);
  EXPECT_EQ(exit_status::kKeyboardEnded, run());
  EXPECT_NE(std::string::npos, screen().find(c.shown)) << screen();
  EXPECT_EQ(c.opens, ports.opens);
  EXPECT_EQ(0u, terminal.keyBytesLeft());
}

INSTANTIATE_TEST_SUITE_P(
    KeyWaits, TypedAheadTest,
    testing::Values(
        TypedAhead{"ConnectScreen", [](TypedAheadTest& test) { test.terminal.pressKeys("x"); },
                   "Then press any key to continue", 0},
        // The second blank was typed with the one that passed the connect screen.
        TypedAhead{"Refusal",
                   [](TypedAheadTest& test) {
                     test.controller.answerIdentity("2207k4 ");
                     test.answer({"  "});
                   },
                   "PARAMETER LISTING NOT RECOGNIZED", 1},
        TypedAhead{"ErrorBox",
                   [](TypedAheadTest& test) {
                     test.files.files.erase("518244.txt");
                     test.answer({" 1\rx"});
                   },
                   "    File not Found !!!", 1},
        // A q typed while the controller's memory is written.
        TypedAhead{"QuitQuestion",
                   [](TypedAheadTest& test) {
                     test.device.onSend = [&test, inner = test.device.onSend](std::string_view bytes) {
                       if (bytes.starts_with("E1010")) test.terminal.pressKeys("q");
                       inner(bytes);
                     };
                     test.answer({" 1\r"});
                   },
                   "- Verify OK", 1},
        // A second key at the quit question must not start reading the next controller.
        TypedAhead{"NextConnectScreen", [](TypedAheadTest& test) { test.answer({" 1\r", "xy"}); },
                   "Then press any key to continue", 1}),
    [](const testing::TestParamInfo<TypedAhead>& row) { return row.param.wait; });

}  // namespace
}  // namespace k731
