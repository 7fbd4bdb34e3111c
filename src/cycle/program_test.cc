#include "cycle/program.h"

#include <gtest/gtest.h>

#include <string>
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

  std::string row(int r) const { return console.rowText(r); }
  std::string screen() const {
    std::string text;
    for (int r = 1; r <= Console::kTextRows; ++r) text += console.rowText(r) + "\n";
    return text;
  }

  FakeClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
  InMemoryFileSystem files;
  FakeSerialPortOpener ports{clock};
  FakeSerialDevice& device;
  ScriptedController controller;
};

TEST_F(ProgramTest, WholeCycleLoadsVerifiesAndQuits) {
  terminal.pressKeys(" ");     // connect screen
  terminal.pressKeys("1\r");   // model MX40
  terminal.pressKeys("q");     // quit question, answered early: the key waits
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

TEST_F(ProgramTest, ClosingAdviceAndQuitQuestionFollowTheVerdict) {
  terminal.pressKeys(" 2\r");  // MX180 with a blank variant character: "2207K4.txt"
  files.files["2207K4.txt"] = testListing();
  terminal.pressKeys("q");
  ASSERT_EQ(0, run());
  std::string text = screen();
  std::size_t advice = text.find(" WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE \n"
                                 "THE UPDATING LEVEL. SWITCH OFF THE CONTROLLER");
  ASSERT_NE(std::string::npos, advice) << text;
  EXPECT_NE(std::string::npos, text.find(" PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE", advice));
  EXPECT_LT(text.find("- Verify OK"), advice);
}

TEST_F(ProgramTest, AnyOtherKeyStartsTheNextCycleAndReopensThePort) {
  terminal.pressKeys(" 1\r");
  terminal.pressKeys("\x1b");  // Escape at the quit question: next cycle
  terminal.pressKeys(" 1\rQ");
  EXPECT_EQ(0, run());
  EXPECT_EQ(2, ports.opens);  // no 55: the first cycle closed the port
  EXPECT_EQ(16u, controller.frames.size());
}

TEST_F(ProgramTest, UnrecognisedControllerIsRefused) {
  controller.answerIdentity("2207k4 ");
  terminal.pressKeys("  ");
  EXPECT_EQ(exit_status::kListingNotRecognised, run());
  EXPECT_EQ("PARAMETER LISTING NOT RECOGNIZED", row(7).substr(0, 32));
  EXPECT_EQ("Press any key to continue", row(8).substr(0, 25));
  EXPECT_EQ(1u, controller.frames.size());  // nothing more is read or written
  EXPECT_TRUE(files.files.count("transfer.txt") == 0);
  EXPECT_EQ("closed", device.events.back());
}

TEST_F(ProgramTest, SilentControllerEndsTheProgram) {
  controller.replies.clear();
  terminal.pressKeys(" ");
  EXPECT_EQ(exit_status::kControllerSilent, run());
  EXPECT_EQ(3u, controller.frames.size());
  EXPECT_NE(std::string::npos, screen().find("CONTROLLER DOES NOT RESPOND"));
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(5));
  EXPECT_LT(clock.elapsed(), std::chrono::seconds(6));
}

TEST_F(ProgramTest, MissingListingShowsTheBoxAndRestartsInRed) {
  files.files.erase("518244.txt");
  files.files["transfer.txt"] = "earlier";
  terminal.pressKeys(" 1\r");
  terminal.pressKeys("x");  // dismisses the box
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
  terminal.pressKeys(" 1\r");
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

TEST_F(ProgramTest, KeyboardEndAtTheConnectScreenEndsWithStatusOne) {
  EXPECT_EQ(1, run());
  EXPECT_EQ(0, ports.opens);
}

TEST_F(ProgramTest, StuckControllerMemoryFailsTheVerification) {
  controller.writeReply = '*';
  terminal.pressKeys(" 1\r");
  terminal.pressKeys("q");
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
      terminal.pressKeys(k < c.stuck.size() ? " 1\rn" : " 1\rq");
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
    terminal.pressKeys(" 1\r");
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
    terminal.pressKeys(c.keys);
    EXPECT_EQ(1, run());
    EXPECT_FALSE(device.dtr);
    EXPECT_EQ(0u, terminal.keyBytesLeft());
  }
}

}  // namespace
}  // namespace k731
