#include "cycle/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <cerrno>
#include <functional>
#include <map>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/console.h"
#include "records/fake_records_directory.h"
#include "records/service_record.h"
#include "records/service_recorder.h"
#include "platform/fake_clock.h"
#include "platform/fake_file_system.h"
#include "platform/fake_kept_files_directory.h"
#include "monitor/monitor_commands.h"
#include "platform/hex.h"
#include "console/fake_terminal.h"
#include "platform/program_end.h"
#include "link/fake_controller.h"
#include "link/fake_serial_device.h"

namespace k731 {
namespace {

constexpr const char* kPort = "/dev/fake-com1";
// Replies arrive a few milliseconds after the request, as on a line.
constexpr auto kReplyDelay = std::chrono::milliseconds(5);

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

std::string recordLine(int k, const std::string& value) {
  return std::to_string(recordSize(k)) + ",PARAM_" + std::to_string(k) + "," + value + "\r\n";
}

// A listing of 160 records from &H1000, CR LF line ends.
std::string testListing() {
  std::string listing = "&H1000\r\n";
  for (int k = 1; k <= 160; ++k) listing += recordLine(k, recordValue(k));
  return listing;
}

// The values the identity of the test's controller puts into the transfer file: the
// structure CRC 1A2F in decimal, the words of "SN01234567" and "ML00000001" (256 times
// the first character plus the second), VE and VREF.
const std::map<int, std::string> kIdentityValues = {
    {2, "6703"},    {20, "21326"}, {21, "12337"}, {22, "12851"}, {23, "13365"},
    {24, "13879"},  {25, "19788"}, {26, "12336"}, {27, "12336"}, {28, "12336"},
    {29, "12337"},  {146, "120"},  {147, "100"},
};

// The value of record k in the transfer file.
std::string transferValue(int k) {
  auto identity = kIdentityValues.find(k);
  return identity != kIdentityValues.end() ? identity->second : recordValue(k);
}

// The transfer file of the test listing: records 1 to 154, the identity's values in
// their records.
std::string expectedTransfer() {
  std::string transfer = "&H1000\r\n";
  for (int k = 1; k <= 154; ++k) {
    transfer += recordLine(k, transferValue(k));
  }
  return transfer;
}

// Controller memory once the transfer file is loaded: each record's value, most
// significant byte first, from 1000 on; nothing anywhere else.
std::array<std::uint8_t, 65536> expectedMemory() {
  std::array<std::uint8_t, 65536> memory{};
  unsigned address = 0x1000;
  for (int k = 1; k <= 154; ++k) {
    const auto pattern = static_cast<std::uint32_t>(std::stol(transferValue(k)));
    for (int byte = recordSize(k) - 1; byte >= 0; --byte) {
      memory[address++] = static_cast<std::uint8_t>(pattern >> (8 * byte));
    }
  }
  return memory;
}

// The register request frames of one cycle: the six identity reads, the serial-mode
// and the monitor-mode requests.
const std::vector<std::string> kCycleFrames = {
    std::string("\x02\x80" "4070\x03" "80"), std::string("\x02\x80" "3230\x03" "81"),
    std::string("\x02\x80" "4040\x03" "83"), std::string("\x02\x80" "3110\x03" "80"),
    std::string("\x02\x80" "3100\x03" "81"), std::string("\x02\x80" "3250\x03" "87"),
    std::string("\x02\x80" "0081" "0\x03" "BA"), std::string("\x02\x80" "5001" "1\x03" "B6"),
};

// The report's header and its three empty lines.
const std::string kReport =
    "Esito comparazione : ----- File: PARAM_154 con Convertitore ----------\r\n"
    "\r\n\r\n\r\n";

const std::string kTitleRow = "                      - K731 Parameter Loader -\n";
const std::string kIdentityRows =
    "- READING CONTROLLER INFORMATION:\n"
    "  Actual Parameter Listing Code:  518244\n"
    "  Controller Serial Number:       SN0123\n"
    "  Parameter Structure CRC:        1A2F\n"
    "  VREF setting:                   100\n"
    "  VE setting:                     120\n"
    "  Electrical Modification Level:  ML0000\n";
// One dot per record, 154 of them on rows of 80.
const std::string kRecordDots = std::string(80, '.') + "\n" + std::string(74, '.') + "\n";

constexpr std::string_view kQuitQuestionLine = " PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE\n";

// The screen at the quit question after a whole cycle with model `choice` and the
// verdict, the title scrolled away.
std::string screenAtTheQuitQuestion(char choice, const std::string& verdict) {
  return "  Actual Parameter Listing Code:  518244\n"
         "  Controller Serial Number:       SN0123\n"
         "  Parameter Structure CRC:        1A2F\n"
         "  VREF setting:                   100\n"
         "  VE setting:                     120\n"
         "  Electrical Modification Level:  ML0000\n"
         "\n"
         "Which File Parameter would you like to load for?\n"
         "[1] MX40\n"
         "[2] MX180\n"
         "Please, input the choice number ? " + std::string(1, choice) + "\n"
         "- Putting the controller in Serial Mode\n"
         "- Putting the controller in Monitor Mode\n"
         "- Loading Parameter Listing on the Controller\n" +
         kRecordDots +
         "- Verifying Parameter Listin on controller\n" +
         kRecordDots + verdict + "\n" +
         " WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER TO RECOGNIZE IN THE FUTURE\n"
         "THE UPDATING LEVEL. SWITCH OFF THE CONTROLLER\n"
         " PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE\n";
}

// The screen while the red box of error `number` waits over the model question.
std::string boxOverTheModelQuestion(int number, const std::string& description) {
  return kTitleRow + "\n" + kIdentityRows +
         "\n"
         "Which File Paramete\n"
         "[1] MX40                   Errore  " + std::to_string(number) + " descrizione:\n"
         "[2] MX180\n"
         "Please, input the c     " + description + "\n"
         "\n"
         "                          Press a key to continue\n";
}

const std::string kConnectScreen =
    kTitleRow +
    "\n\n"
    "Please connect the controller to the COM1, switch on the controller;\n"
    "the controller Status must be 'Stop' to load file parameter.\n"
    "Then press any key to continue\n";


// A fake clock that notes every step pause (a sleep of Console::kStepPause) in a list of
// events, so the list shows where each pause stands among what went on the line, and
// the length of every wait that moved it.
class PauseNotingClock : public FakeClock {
 public:
  void sleepUntil(TimePoint deadline) override {
    if (events != nullptr && deadline - now() == Console::kStepPause) {
      events->push_back("step pause");
    }
    if (deadline > now()) {
      ++waits[std::chrono::duration_cast<std::chrono::microseconds>(deadline - now()).count()];
    }
    FakeClock::sleepUntil(deadline);
  }
  std::vector<std::string>* events = nullptr;
  std::map<long long, std::size_t> waits;  ///< microseconds -> how many waits that long
};

// A write as the course names it: "frame 407 read", "frame 500 write", "E line".
std::string writeName(const std::string& event) {
  auto byteAt = [&](std::size_t at) {
    return static_cast<char>(hexValue(event.substr(at, 2)));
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
    controller.replyDelay = kReplyDelay;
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
  /// A key script split at its key waits: everything up to an Enter answers the
  /// connect screen and the model number, each later part the next key wait; a "|"
  /// splits where no Enter does.
  void answerScript(const std::string& keys) {
    for (std::size_t at = 0; at < keys.size();) {
      const std::size_t split = keys.find_first_of("\r|", at);
      const std::size_t end = split == std::string::npos ? keys.size() : split + 1;
      std::string_view part = std::string_view(keys).substr(at, end - at);
      if (part.ends_with('|')) part.remove_suffix(1);
      if (!part.empty()) terminal.answerKeyWait(part);
      at = end;
    }
  }

  // The text of the screen: each row without its trailing blanks, up to the last row
  // that shows anything.
  std::string screen() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= Console::kTextRows; ++r) {
      std::string text = console.rowText(r);
      rows.push_back(text.erase(text.find_last_not_of(' ') + 1));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    return text;
  }
  int bells() const {
    const std::string shown = terminal.allShown();
    return static_cast<int>(std::count(shown.begin(), shown.end(), '\a'));
  }
  std::vector<std::uint8_t> memoryFrom(unsigned address, std::size_t count) const {
    return {controller.memory.begin() + address, controller.memory.begin() + address + count};
  }

  PauseNotingClock clock;
  FakeTerminal terminal{clock};
  Console console{terminal, clock};
  InMemoryFileSystem files;
  FakeSerialPortOpener ports{clock};
  FakeSerialDevice& device;
  FakeController controller;
};

// Whole cycles that verify: the transfer file, the controller memory, the report and
// the screen at the quit question are each compared whole.
TEST_F(ProgramTest, WholeCycleLoadsVerifiesAndQuits) {
  struct Case {
    const char* name;
    const char* listingFile;
    std::string listing;
    std::string keys;  // connect screen, model, quit question
  };
  const Case cases[] = {
      {"model MX40", "518244.txt", testListing(), " 1\rq"},
      {"model MX180, blank listing variant", "2207K4.txt", testListing(), " 2\rq"},
      {"a byte order mark before the start address", "518244.txt", "\xEF\xBB\xBF" + testListing(),
       " 1\rq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice& line = ports.add(std::string(kPort) + c.name);
    FakeController model(line);
    model.replyDelay = kReplyDelay;
    model.answerIdentity("518244 ");
    files.files.clear();
    files.files[c.listingFile] = c.listing;
    answerScript(c.keys);
    Program program(console, clock, files, ports, LinkSettings{std::string(kPort) + c.name});
    EXPECT_EQ(0, program.run());

    EXPECT_EQ(expectedTransfer(), files.files.at("transfer.txt"));
    EXPECT_EQ(kReport + "\r\n                         Riscontrate 0  differenze\r\n",
              files.files.at("verif.tmp"));
    EXPECT_EQ(screenAtTheQuitQuestion(c.keys[1], "- Verify OK"), screen());
    EXPECT_EQ(0, bells());
    EXPECT_EQ(kCycleFrames, model.frames);
    EXPECT_TRUE(expectedMemory() == model.memory) << "every record at its address, nothing else";
    ASSERT_FALSE(model.commands.empty());
    EXPECT_EQ("C1A2F", model.commands.front());
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ("closed", line.events.back());
  }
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

// Every wait of a whole cycle, counted on the clock: the reply to each register request
// and command line, which comes kReplyDelay after it, and the four step pauses; nothing
// else. A loader that sleeps or waits for a quiet line around its commands, even 2 ms
// each, adds waits here, however fast or busy the machine is (bench/run measures the
// cycle at 9600 baud against the wire time).
TEST_F(ProgramTest, AWholeCycleWaitsOnlyForItsRepliesAndTheFourStepPauses) {
  answer({" 1\r", "q"});
  ASSERT_EQ(0, run());

  ASSERT_EQ(kCycleFrames, controller.frames);
  // The monitor-mode request is sent without awaiting a reply.
  const std::size_t replies = controller.frames.size() - 1 + controller.commands.size();
  const auto micros = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  };
  const std::map<long long, std::size_t> expected = {{micros(kReplyDelay), replies},
                                                     {micros(Console::kStepPause), 4}};
  EXPECT_EQ(expected, clock.waits) << "wait length in microseconds -> waits";
  EXPECT_EQ(static_cast<long>(replies) * kReplyDelay + 4 * Console::kStepPause, clock.elapsed());
}

TEST_F(ProgramTest, AnyOtherKeyStartsTheNextCycleAndReopensThePort) {
  answer({" 1\r", "\x1b",  // Escape at the quit question: next cycle
          " 1\r", "Q"});
  EXPECT_EQ(0, run());
  EXPECT_EQ(2, ports.opens);  // no 55: the first cycle closed the port
  std::vector<std::string> twoCycles = kCycleFrames;
  twoCycles.insert(twoCycles.end(), kCycleFrames.begin(), kCycleFrames.end());
  EXPECT_EQ(twoCycles, controller.frames);
}

TEST_F(ProgramTest, UnrecognisedControllerIsRefused) {
  controller.answerIdentity("2207k4 ");
  answer({" ", " "});
  EXPECT_EQ(exit_status::kListingNotRecognised, run());
  EXPECT_EQ(kTitleRow + "\n"
                "- READING CONTROLLER INFORMATION:\n"
                "  Actual Parameter Listing Code:  2207k4\n"
                "\n\n"
                "PARAMETER LISTING NOT RECOGNIZED\n"
                "Press any key to continue\n",
            screen());
  EXPECT_EQ(std::vector<std::string>{kCycleFrames[0]}, controller.frames)
      << "nothing more is read or written";
  EXPECT_TRUE(files.files.count("transfer.txt") == 0);
  EXPECT_EQ("closed", device.events.back());
}

TEST_F(ProgramTest, SilentControllerEndsTheProgram) {
  controller.registerReplies.clear();
  answer({" "});
  EXPECT_EQ(exit_status::kControllerSilent, run());
  EXPECT_EQ(std::vector<std::string>(3, kCycleFrames[0]), controller.frames);
  EXPECT_EQ(kTitleRow + "\n"
                "- READING CONTROLLER INFORMATION:\n"
                "CONTROLLER DOES NOT RESPOND\n",
            screen());
  EXPECT_GE(clock.elapsed(), std::chrono::seconds(5));
  EXPECT_LT(clock.elapsed(), std::chrono::seconds(6));
}

// A missing listing: the box over the model question while it waits for its key; once
// dismissed, the connect screen again with the whole text area red. The earlier transfer
// file stays as it was and every channel is closed.
TEST_F(ProgramTest, MissingListingShowsTheBoxAndRestartsInRed) {
  struct Case {
    const char* name;
    std::string keys;
    bool boxWaits;
    std::string screen;
  };
  const Case cases[] = {
      {"the box waits for its key", " 1\r", true,
       boxOverTheModelQuestion(53, "    File not Found !!!")},
      {"the box dismissed", " 1\rx", false, kConnectScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files.erase("518244.txt");
    files.files["transfer.txt"] = "earlier";
    const int opensBefore = ports.opens;
    answerScript(c.keys);
    EXPECT_EQ(1, run());  // the keyboard ends while the box or the connect screen waits
    EXPECT_EQ(c.screen, screen());
    EXPECT_EQ("earlier", files.files.at("transfer.txt"));
    EXPECT_EQ(1, ports.opens - opensBefore);
    EXPECT_FALSE(device.dtr);
    for (int r = 1; r <= Console::kTextRows; ++r) {
      SCOPED_TRACE(r);
      if (c.boxWaits && r >= 11 && r <= 17) {  // red over columns 20 to 59 only
        EXPECT_EQ(4, console.cell(r, 20).background);
        EXPECT_EQ(4, console.cell(r, 59).background);
        EXPECT_NE(4, console.cell(r, 60).background);
        EXPECT_NE(4, console.cell(r, 19).background);
      } else if (!c.boxWaits) {
        EXPECT_EQ(4, console.cell(r, 1).background);
        EXPECT_EQ(4, console.cell(r, 80).background);
        EXPECT_EQ(15, console.cell(r, 1).foreground);
      }
    }
  }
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

  // No "- Putting the controller in Serial Mode" behind the box.
  EXPECT_EQ(boxOverTheModelQuestion(c.box, "    Error not identified"), screen());
  EXPECT_EQ(std::vector<std::string>(kCycleFrames.begin(), kCycleFrames.begin() + 6),
            controller.frames)
      << "the identity reads only: no serial-mode request";
  EXPECT_EQ(std::vector<std::string>{}, controller.commands);
  EXPECT_FALSE(controller.monitorMode);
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
        // The listing is read item by item: record 41 on takes its neighbours' fields,
        // and record 41's value is then a name, which could never read back.
        MalformedListing{"FourItemsShiftTheListing", "&H1000", 40, "2,PARAM,40,1", 13},
        // Values the loader would store and the verification could never find again.
        MalformedListing{"ValueOutOfItsSize", "&H1000", 40, "1,PARAM_40,300", 6},
        MalformedListing{"ValueWithALetterO", "&H1000", 40, "2,PARAM_40,1O0", 13},
        // A quoted comma gives the transfer line four fields, which the loader would
        // read into the next line.
        MalformedListing{"QuotedCommaInAName", "&H1000", 40, "2,\"PARAM,40\",1", 5}),
    [](const testing::TestParamInfo<MalformedListing>& test) { return test.param.name; });

// The working directory of a cycle in which another program (a second loader, say)
// puts its own transfer file at the name just before the cycle reads it for the
// `readNumber`-th time.
class TransferReplacedBeforeRead : public FileSystem {
 public:
  TransferReplacedBeforeRead(InMemoryFileSystem& disk, int readNumber, std::string foreign)
      : disk_(disk), readNumber_(readNumber), foreign_(std::move(foreign)) {}

  std::string readFile(const std::string& name) override {
    if (name == "transfer.txt" && ++reads_ == readNumber_) disk_.files[name] = foreign_;
    return disk_.readFile(name);
  }
  std::unique_ptr<OutputFile> createFile(const std::string& name) override {
    return disk_.createFile(name);
  }

 private:
  InMemoryFileSystem& disk_;
  int readNumber_;
  std::string foreign_;
  int reads_ = 0;
};

// Bytes of the test listing's first 154 records, one "E" line each.
const std::size_t kTransferBytes = [] {
  std::size_t bytes = 0;
  for (int k = 1; k <= 154; ++k) bytes += static_cast<std::size_t>(recordSize(k));
  return bytes;
}();

// Another controller's transfer file put at the name, whenever it comes, is never
// loaded or compared: the cycle ends with box 75 before the step that would read it.
TEST_F(ProgramTest, ATransferFileReplacedByAnotherProgramIsNeitherLoadedNorCompared) {
  std::string foreign = expectedTransfer();
  foreign.replace(foreign.find(",21326\r\n"), 7, ",21327\r\n");  // another serial number
  struct Case {
    const char* name;
    int readNumber;
    std::size_t writes;  // "E" lines the controller heard, kTransferBytes: all
    std::size_t reads;   // "R" lines
  };
  const Case cases[] = {
      {"before the check of the transfer file", 1, 0, 0},
      {"before the loading", 2, 0, 0},
      {"before the verification", 3, kTransferBytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice& line = ports.add(std::string(kPort) + c.name);
    FakeController model(line);
    model.replyDelay = kReplyDelay;
    model.answerIdentity("518244 ");
    files.files.erase("verif.tmp");
    TransferReplacedBeforeRead directory(files, c.readNumber, foreign);
    answer({" 1\r"});
    Program program(console, clock, directory, ports, LinkSettings{std::string(kPort) + c.name});
    EXPECT_EQ(1, program.run());  // the keyboard ends while the box waits

    EXPECT_NE(std::string::npos, console.rowText(12).find("Errore  75 descrizione:"));
    EXPECT_NE(std::string::npos, terminal.allShown().find("not the file this cycle wrote"))
        << "the cause row says why";
    EXPECT_EQ(c.writes, model.writtenBytes().size());
    EXPECT_EQ(c.reads, model.readAddresses().size());
    EXPECT_EQ(0u, files.files.count("verif.tmp")) << "no report, no verdict";
  }
}

TEST_F(ProgramTest, StuckControllerMemoryFailsTheVerification) {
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
  EXPECT_EQ(kReport + "   PARAM_3" + std::string(30, ' ') + " 3" + std::string(6, ' ') +
                " --      0\r\n"
                "\r\n                         Riscontrate 1  differenze\r\n",
            files.files.at("verif.tmp"));
  EXPECT_EQ(screenAtTheQuitQuestion('1', "- Verify Failed"), screen());
  EXPECT_EQ(1, bells());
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
    FakeController scripted(line);
    scripted.replyDelay = kReplyDelay;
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
  // The report begun before the signal keeps the lines written so far: the records read
  // back before 1010 all held their values.
  EXPECT_EQ(kReport, files.files.at("verif.tmp"));
}

TEST_F(ProgramTest, KeyboardEndAtEveryWaitEndsWithStatusOne) {
  struct Case {
    const char* wait;
    std::string keys;
    int opens;  // of the port
  };
  const Case cases[] = {
      {"connect screen", "", 0},
      {"model menu", " ", 1},
      {"half-typed answer", " 1", 1},
      {"quit question", " 1\r", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    const int opensBefore = ports.opens;
    answerScript(c.keys);
    EXPECT_EQ(1, run());
    EXPECT_EQ(c.opens, ports.opens - opensBefore);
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
      {79, 24, exit_status::kRefused, "terminal: 79x24 (columns x rows); the screens need 80x24"},
      {80, 23, exit_status::kRefused, "terminal: 80x23 (columns x rows); the screens need 80x24"},
      // The keyboard ends at the connect screen.
      {80, 24, exit_status::kKeyboardEnded, "standard input: the keyboard input ended"},
      {200, 60, exit_status::kKeyboardEnded, "standard input: the keyboard input ended"},
      // A size it cannot tell.
      {0, 0, exit_status::kKeyboardEnded, "standard input: the keyboard input ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    terminal.displayColumns = c.columns;
    terminal.displayRows = c.rows;
    const std::size_t shows = terminal.shows.size();
    Program program(console, clock, files, ports, LinkSettings{kPort});
    EXPECT_EQ(c.status, program.run());
    EXPECT_EQ(c.report, program.endReport());
    EXPECT_EQ(c.status != exit_status::kRefused, terminal.shows.size() > shows);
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

// ---------------------------------------------------------------------------------------
// --records: the program with a recorder on a records directory in memory.

// A records directory that also notes, at every store, whether a verdict stood on the
// screen, and how many stores were tried.
class WatchedRecords : public FakeRecordsDirectory {
 public:
  explicit WatchedRecords(const Console& console) : console_(console) {}
  void appendRow(std::string_view row) override {
    note();
    FakeRecordsDirectory::appendRow(row);
  }
  bool keepCopy(const std::string& name, std::string_view content) override {
    note();
    return FakeRecordsDirectory::keepCopy(name, content);
  }
  int attempts = 0;
  bool verdictShownAtAStore = false;

 private:
  void note() {
    ++attempts;
    for (int row = 1; row <= Console::kTextRows; ++row) {
      if (console_.rowText(row).starts_with("- Verify ")) verdictShownAtAStore = true;
    }
  }
  const Console& console_;
};

class RecordedProgramTest : public ProgramTest {
 protected:
  // The wall clock reads one second later at each look: the start, then the end. The
  // recorder's steady clock stands still, so every cycle lasts 0.0 s.
  RecordedProgramTest()
      : recorder(records, files, recorderClock,
                 [this] { return LocalTime{2026, 12, 24, 10, 0, seconds++, 3600}; },
                 "k731-loader 1.0.0") {}

  int runRecorded(OperatorChoices choices = {}) {
    seconds = 0;
    Program program(console, clock, recorder.files(), ports, LinkSettings{kPort}, choices,
                    &recorder);
    const int status = program.run();
    endReport = program.endReport();
    recordsReport = program.recordsReport();
    partWrittenReport = program.partWrittenReport();
    return status;
  }

  // The row of one cycle with the test controller's identity, begun at second 0; a
  // cycle that read back keeps its copies under its start and serial number.
  static ServiceRecord cycleRecord(CycleOutcome outcome, int model, int loaded,
                                   std::optional<int> differences, int errorNumber = 0) {
    ServiceRecord record;
    record.start = LocalTime{2026, 12, 24, 10, 0, 0, 3600};
    record.end = LocalTime{2026, 12, 24, 10, 0, 1, 3600};
    record.port = kPort;
    record.listingCode = "518244 ";
    record.serialNumber = "SN01234567";
    record.structureCrc = "1A2F";
    record.modificationLevel = "ML00000001";
    record.vref = "100";
    record.ve = "120";
    record.modelChoice = model;
    record.listingFile = model == 0 ? "" : "518244.txt";
    record.recordsLoaded = loaded;
    record.differences = differences;
    record.outcome = outcome;
    record.errorNumber = errorNumber;
    record.loaderVersion = "k731-loader 1.0.0";
    return record;
  }
  static ServiceRecord because(std::string cause, ServiceRecord record) {
    record.cause = std::move(cause);
    return record;
  }
  static ServiceRecord withCopies(ServiceRecord record) {
    record.transferCopy = "20261224T100000+0100-SN01234567.transfer.txt";
    record.reportCopy = "20261224T100000+0100-SN01234567.verif.txt";
    return record;
  }
  // The row of a cycle that ended while reading the identity: the first `read` of its
  // six registers read (407, 323, 404, 311, 310, 325), the rest empty.
  static ServiceRecord identityCycle(CycleOutcome outcome, int read,
                                     std::string listingCode = "518244 ") {
    ServiceRecord record = cycleRecord(outcome, 0, 0, std::nullopt);
    std::string* const values[] = {&record.listingCode, &record.serialNumber,
                                   &record.structureCrc, &record.vref, &record.ve,
                                   &record.modificationLevel};
    record.listingCode = std::move(listingCode);
    for (int value = read; value < 6; ++value) values[value]->clear();
    return record;
  }

  // Record 3, the value 3 in one byte at 1004, is stored as 00.
  void stickRecord3() {
    device.onSend = [inner = device.onSend](std::string_view bytes) {
      inner(bytes.substr(0, 5) == "E1004" ? std::string_view("E100400\r") : bytes);
    };
  }
  // ESC answers the n-th "C"/"E" line of the next cycle (counted from 0).
  void escOnCommand(std::size_t n) {
    const auto sent = std::count_if(controller.commands.begin(), controller.commands.end(),
                                    [](const std::string& line) { return line[0] != 'R'; });
    controller.commandReplies[static_cast<std::size_t>(sent) + n] = 27;
  }
  // The line fails with error `number` when a line beginning with `trigger` is sent.
  void failOn(const std::string& trigger, int number) {
    device.onSend = [trigger, number, inner = device.onSend](std::string_view bytes) {
      if (bytes.starts_with(trigger)) throw OperationError(number, "the line failed");
      inner(bytes);
    };
  }
  // A fault of the program (no OperationError) when a line beginning with `trigger` is sent.
  void faultOn(const std::string& trigger) {
    device.onSend = [trigger, inner = device.onSend](std::string_view bytes) {
      if (bytes.starts_with(trigger)) throw std::logic_error("a fault");
      inner(bytes);
    };
  }
  // The screen cannot be written from the first show after the loading step's line: a
  // reader gone from the pipe.
  void failDisplayOnceLoading() {
    terminal.beforeShow = [this](std::string_view) {
      if (terminal.allShown().find("Loading") != std::string::npos) {
        throw std::system_error(EPIPE, std::generic_category(), "standard output");
      }
    };
  }
  // The controller's program throws `end` when a line beginning with `trigger` is sent.
  void endOn(const std::string& trigger, int status) {
    device.onSend = [trigger, status, inner = device.onSend](std::string_view bytes) {
      if (bytes.starts_with(trigger)) throw ProgramEnd{status};
      inner(bytes);
    };
  }

  std::vector<std::pair<std::string, std::string>> storedPairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& stored : records.stored) pairs.emplace_back(stored.name, stored.content);
    return pairs;
  }

  int seconds = 0;
  FakeClock recorderClock;
  WatchedRecords records{console};
  ServiceRecorder recorder;
  std::string endReport;
  std::string recordsReport;
  std::string partWrittenReport;
};

// "PARAM_first, ..., PARAM_154": the names of the test listing's records from `first` on.
std::string allParamsFrom(int first) {
  std::string names;
  for (int k = first; k <= 154; ++k) {
    names += (k == first ? "PARAM_" : ", PARAM_") + std::to_string(k);
  }
  return names;
}

// Every way a cycle that began reading the controller ends leaves one row, whole, with
// what was read and loaded so far, and the whole cause of any end but "- Verify OK"; a
// cycle that reached the verification keeps the transfer file and the report beside it,
// as they are in the working directory.
TEST_F(RecordedProgramTest, EveryCycleThatBeganReadingLeavesOneRow) {
  using Outcome = CycleOutcome;
  const std::string serialMode = std::string("\x02\x80" "0081" "0\x03" "BA");
  // Records 1 to 7 fill 1000 to 100D; 1010 is a byte of record 8.
  constexpr int kBefore1010 = 7;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string keys;
    int status;
    bool copies;
    ServiceRecord row;
  };
  const Case cases[] = {
      {"verified", [] {}, " 1\rq", 0, true,
       withCopies(cycleRecord(Outcome::kVerifyOk, 1, 154, 0))},
      {"verify failed", [this] { stickRecord3(); }, " 1\rq", 6, true,
       because("verify failed: 1 difference (PARAM_3), see verif.tmp",
               withCopies(cycleRecord(Outcome::kVerifyFailed, 1, 154, 1)))},
      // ESC answers the second "E" of record 1: the loading stops before record 2, and
      // every later record (none of them 0) reads back different.
      {"ESC from the controller", [this] { escOnCommand(2); },
       " 1\rq", 6, true,
       because("the controller stopped the loading (ESC) after 1 records; verify failed: 153 "
               "differences (" + allParamsFrom(2) + "), see verif.tmp",
               withCopies(cycleRecord(Outcome::kAborted, 1, 1, 153)))},
      {"missing listing, then the keyboard ends at the connect screen",
       [this] { files.files.erase("518244.txt"); }, " 1\rx", 1, false,
       because("53: file not found: 518244.txt: no such file",
               cycleRecord(Outcome::kErrorBox, 1, 0, std::nullopt, 53))},
      {"silent at the serial-mode request",
       [&] { controller.registerReplies.erase(serialMode); }, " 1\r", 4,
       false,
       because("CONTROLLER DOES NOT RESPOND to register 008 write (3 attempts)\neach: no reply",
               cycleRecord(Outcome::kNoResponse, 1, 0, std::nullopt))},
      {"keyboard ends at the model question", [] {}, " ", 1, false,
       because("standard input: the keyboard input ended",
               cycleRecord(Outcome::kInterrupted, 0, 0, std::nullopt))},
      {"signal while loading", [this] { endOn("E1010", 143); }, " 1\r", 143,
       false,
       because("ended by SIGTERM", cycleRecord(Outcome::kInterrupted, 1, kBefore1010, std::nullopt))},
      {"the line fails while loading, then the keyboard ends at the box",
       [this] { failOn("E1010", error_number::kDeviceFault); }, " 1\r", 1, false,
       because("25: device fault: the line failed",
               cycleRecord(Outcome::kErrorBox, 1, kBefore1010, std::nullopt, 25))},
      {"signal while reading back", [this] { endOn("R1010", 130); }, " 1\r",
       130, true,
       because("ended by SIGINT", withCopies(cycleRecord(Outcome::kInterrupted, 1, 154, std::nullopt)))},
      {"a fault while loading", [this] { faultOn("E1010"); }, " 1\r", 3, false,
       because("fatal: a fault", cycleRecord(Outcome::kInterrupted, 1, kBefore1010, std::nullopt))},
      {"refused", [this] { controller.answerIdentity("2207k4 "); }, " | ", 5,
       false,
       because("listing code \"2207k4 \" is neither 518244 nor 2207K4",
               identityCycle(Outcome::kRefused, 1, "2207k4 "))},
      {"silent from the first register", [this] { controller.registerReplies.clear(); }, " ",
       4, false,
       because("CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts)\neach: no reply",
               identityCycle(Outcome::kNoResponse, 0))},
      {"silent at the structure CRC",
       [this] { controller.registerReplies.erase(kCycleFrames[2]); }, " ", 4, false,
       because("CONTROLLER DOES NOT RESPOND to register 404 read (3 attempts)\neach: no reply",
               identityCycle(Outcome::kNoResponse, 2))},
      {"signal while VREF is read", [this] { endOn(kCycleFrames[3], 129); }, " ", 129, false,
       because("ended by SIGHUP", identityCycle(Outcome::kInterrupted, 3))},
  };
  const auto healthy = device.onSend;
  const auto replies = controller.registerReplies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records.stored.clear();
    files.files.clear();
    files.files["518244.txt"] = testListing();
    device.onSend = healthy;
    controller.registerReplies = replies;
    controller.commandReplies.clear();
    controller.memory.fill(0);
    c.arrange();
    answerScript(c.keys);

    EXPECT_EQ(c.status, runRecorded());

    std::vector<std::pair<std::string, std::string>> expected;
    if (c.copies) {
      expected.emplace_back("20261224T100000+0100-SN01234567.transfer.txt", files.files["transfer.txt"]);
      expected.emplace_back("20261224T100000+0100-SN01234567.verif.txt", files.files["verif.tmp"]);
    }
    expected.emplace_back("cycles.csv", serviceRecordRow(c.row));
    EXPECT_EQ(expected, storedPairs());
    EXPECT_EQ("", recordsReport);
    EXPECT_EQ(0u, terminal.keyBytesLeft());
  }
}

// A screen that fails once the loading began (a reader gone from the pipe of a test
// bench) leaves the cycle to its verdict: its row and copies are kept as for any verdict.
TEST_F(RecordedProgramTest, AScreenThatFailsWhileLoadingStillLeavesTheVerdictsRow) {
  failDisplayOnceLoading();
  answerScript(" 1\rq");
  EXPECT_EQ(exit_status::kFatal, runRecorded());
  const ServiceRecord row = withCopies(cycleRecord(CycleOutcome::kVerifyOk, 1, 154, 0));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"20261224T100000+0100-SN01234567.transfer.txt", files.files["transfer.txt"]},
      {"20261224T100000+0100-SN01234567.verif.txt", files.files["verif.tmp"]},
      {"cycles.csv", serviceRecordRow(row)}};
  EXPECT_EQ(expected, storedPairs());
  EXPECT_NE("", console.displayLost());
}

// The row is on the disk before the verdict shows. A records directory that fails
// before an error box takes the box; one that fails once the verdict is known leaves the
// verdict on the screen, with the failure beneath it, and the quit after it ends with the
// records' status (7), so that a script does not take the cycle as recorded. Either
// failure is told once: nothing is tried again for that cycle.
TEST_F(RecordedProgramTest, ARowThatCannotBeWrittenIsSaidAfterTheVerdictOrTakesTheBox) {
  struct Case {
    const char* name;
    bool listingMissing;
    std::optional<int> failWith;
    std::optional<int> failCopiesWith;
    std::string keys;
    int status;
    int attempts;  ///< stores tried: each once, a failed copy not keeping the row from it
    std::string endReport;
  };
  const std::string notKept = "\nthe cycle's record was not kept: error 61: disk full: ";
  const Case cases[] = {
      {"healthy", false, std::nullopt, std::nullopt, " 1\rq", 0, 3, ""},
      {"the row at the verdict", false, 61, std::nullopt, " 1\rq", 7, 3,
       "verified OK" + notKept + "cycles.csv: cannot store"},
      {"a copy at the verdict", false, std::nullopt, 61, " 1\rq", 7, 3,
       "verified OK" + notKept + "20261224T100000+0100-SN01234567.transfer.txt: cannot store"},
      {"the row at a failed verdict", false, 61, std::nullopt, " 1\rq", 7, 3,
       "verify failed: 1 difference (PARAM_3), see verif.tmp" + notKept +
           "cycles.csv: cannot store"},
      {"before the box of a missing listing", true, 70, std::nullopt, " 1\r", 1, 1,
       "standard input: the keyboard input ended"},
  };
  const auto healthy = device.onSend;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files["518244.txt"] = testListing();
    if (c.listingMissing) files.files.erase("518244.txt");
    device.onSend = healthy;
    if (std::string_view(c.name).find("failed verdict") != std::string_view::npos) stickRecord3();
    records.failWith = c.failWith;
    records.failCopiesWith = c.failCopiesWith;
    records.attempts = 0;
    const std::size_t shownBefore = terminal.allShown().size();
    answerScript(c.keys);

    EXPECT_EQ(c.status, runRecorded());  // 1: the keyboard ends while the box waits

    EXPECT_EQ(c.attempts, records.attempts);
    EXPECT_FALSE(records.verdictShownAtAStore);
    EXPECT_EQ(c.endReport, endReport);
    const std::string shown = terminal.allShown().substr(shownBefore);
    if (c.listingMissing) {
      EXPECT_EQ(std::string::npos, shown.find("- Verify")) << "no verdict";
      EXPECT_EQ("   Errore  70 descrizione:", console.rowText(12).substr(24, 26));
      continue;
    }
    EXPECT_EQ(std::string::npos, shown.find("Errore")) << "no box";
    // The screen at the quit question, row by row: the verdict, and beneath it the failure.
    int verdict = 0;
    int failure = 0;
    for (int row = 1; row <= Console::kTextRows; ++row) {
      if (console.rowText(row).starts_with("- Verify ")) verdict = row;
      if (console.rowText(row).starts_with("- The record of this cycle could not be kept:")) {
        failure = row;
      }
    }
    ASSERT_NE(0, verdict);
    if (c.status == 0) {
      EXPECT_EQ(0, failure);
      continue;
    }
    EXPECT_GT(failure, verdict) << "beneath the verdict";
    EXPECT_TRUE(console.rowText(failure + 1).starts_with("  error 61: disk full: "))
        << console.rowText(failure + 1);
  }
}

// From the first "E" to the verdict, every end says what it left in the controller: on
// the box's cause row at once, and for standard error once the run is over, unless a
// later cycle loaded and verified that controller. The count is the row's.
TEST_F(RecordedProgramTest, AControllerLeftPartWrittenIsSaidUntilItIsLoadedAndVerifiedAgain) {
  const std::string leftLine =
      "k731-loader: controller SN01234567 left part-written: 7 of 154 records loaded\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string keys;
    int status;
    std::string partWritten;
    bool causeRowSaysIt;
  };
  int failures = 0;
  const Case cases[] = {
      {"a box, then the keyboard ends", [&] { failOn("E1010", error_number::kDeviceFault); },
       " 1\r", 1, leftLine, true},
      {"a signal", [this] { endOn("E1010", 130); }, " 1\r", 130, leftLine, false},
      {"a box, then the same controller loaded and verified",
       [&] {
         failures = 0;
         device.onSend = [&failures, inner = device.onSend](std::string_view bytes) {
           if (bytes.starts_with("E1010") && failures++ == 0) {
             throw OperationError(error_number::kDeviceFault, "the line failed");
           }
           inner(bytes);
         };
       },
       " 1\rx| 1\rq", 0, "", true},
      {"nothing written: a box before the first E",
       [this] { files.files.erase("518244.txt"); }, " 1\r", 1, "", false},
  };
  const auto healthy = device.onSend;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files["518244.txt"] = testListing();
    device.onSend = healthy;
    controller.memory.fill(0);
    records.stored.clear();
    c.arrange();
    const std::size_t shownBefore = terminal.shows.size();
    answerScript(c.keys);

    EXPECT_EQ(c.status, runRecorded());

    EXPECT_EQ(c.partWritten, partWrittenReport);
    bool causeRow = false;
    for (std::size_t show = shownBefore; show < terminal.shows.size(); ++show) {
      // First on the row, so that the row's width never hides it; the box's cause after.
      causeRow |= terminal.shows[show].find("SN01234567 left part-written: 7 of 154 records; "
                                            "25: device fault") != std::string::npos;
    }
    EXPECT_EQ(c.causeRowSaysIt, causeRow);
    ASSERT_FALSE(records.stored.empty());
    EXPECT_NE(std::string::npos, records.stored.front().content.find(
                                     c.partWritten.empty() && !c.causeRowSaysIt ? ",0,," : ",7,,"))
        << "the row counts as many: " << records.stored.front().content;
  }
}

// The trace gets every cause whole, a note a line, where the screen's row and standard
// error have only their widths: the box's, what the box left in the controller, the end.
TEST_F(RecordedProgramTest, TheWholeCauseOfEveryEndGoesIntoTheTrace) {
  const auto healthy = device.onSend;
  const std::string longCause(200, 'c');
  device.onSend = [longCause, inner = device.onSend](std::string_view bytes) {
    if (bytes.starts_with("E1010")) throw OperationError(error_number::kDeviceFault, longCause);
    inner(bytes);
  };
  std::vector<std::string> notes;
  CycleOptions options;
  options.noteInTrace = [&notes](const std::string& note) { notes.push_back(note); };
  answerScript(" 1\r");
  Program program(console, clock, files, ports, LinkSettings{kPort}, {}, nullptr, options);

  EXPECT_EQ(1, program.run());  // the keyboard ends while the box waits

  EXPECT_EQ(std::vector<std::string>(
                {"cause: error 25: device fault: " + longCause,
                 "cause: controller SN01234567 left part-written: 7 of 154 records loaded",
                 "cause: standard input: the keyboard input ended"}),
            notes);

  // On a test bench the box ends the run: its cause is noted once.
  notes.clear();
  Program bench(console, clock, files, ports, LinkSettings{kPort}, {1, true}, nullptr, options);
  EXPECT_EQ(exit_status::kErrorBox, bench.run());
  EXPECT_EQ(std::vector<std::string>(
                {"cause: error 25: device fault: " + longCause,
                 "cause: controller SN01234567 left part-written: 7 of 154 records loaded"}),
            notes);

  // "- Verify OK" and its quit need no cause.
  notes.clear();
  device.onSend = healthy;
  answerScript(" 1\rq");
  Program verified(console, clock, files, ports, LinkSettings{kPort}, {}, nullptr, options);
  EXPECT_EQ(0, verified.run());
  EXPECT_EQ(std::vector<std::string>{}, notes);
}

// --model alone answers the model question only: the connect screen and the quit
// question still take their keys (a "q" typed at the model question would be no answer).
TEST_F(ProgramTest, AGivenModelStillWaitsForTheOperatorsKeys) {
  answer({" "});
  terminal.answerKeyWait("q", std::chrono::minutes(1));
  Program program(console, clock, files, ports, LinkSettings{kPort}, OperatorChoices{1, false});
  EXPECT_EQ(exit_status::kVerifiedOk, program.run());
  EXPECT_EQ(screenAtTheQuitQuestion('1', "- Verify OK"), screen());
  EXPECT_GE(clock.elapsed(), std::chrono::minutes(1)) << "the quit question waited for its key";
}

// A test bench (--once): one cycle without a key, its connect screen and quit question
// passed over, the run ended by the verdict or by the first box after a second, with the
// box's number and cause for standard error. No key is pressed here: any key wait would
// end the run with status 1.
TEST_F(ProgramTest, OnATestBenchOneCycleEndsTheRunWithItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(FakeSerialDevice&, FakeController&)> arrange;
    int status;
    std::string endReport;  ///< its beginning
  };
  const Case cases[] = {
      {"verified", [](FakeSerialDevice&, FakeController&) {}, exit_status::kVerifiedOk, ""},
      {"verify failed",
       [](FakeSerialDevice& line, FakeController&) {
         line.onSend = [inner = line.onSend](std::string_view bytes) {
           inner(bytes.substr(0, 5) == "E1004" ? std::string_view("E100400\r") : bytes);
         };
       },
       exit_status::kVerifyFailed, ""},
      {"missing listing", [this](FakeSerialDevice&, FakeController&) { files.files.erase("518244.txt"); }, exit_status::kErrorBox,
       "error 53: file not found: 518244.txt"},
      {"refused", [](FakeSerialDevice&, FakeController& model) { model.answerIdentity("2207k4 "); }, exit_status::kListingNotRecognised,
       ""},
      {"silent", [](FakeSerialDevice&, FakeController& model) { model.registerReplies.clear(); }, exit_status::kControllerSilent,
       "CONTROLLER DOES NOT RESPOND to register 407 read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice& benchLine = ports.add(std::string(kPort) + c.name);
    FakeController bench(benchLine);
    bench.replyDelay = kReplyDelay;
    bench.answerIdentity("518244 ");
    files.files["518244.txt"] = testListing();
    c.arrange(benchLine, bench);
    const std::size_t shownBefore = terminal.allShown().size();
    const auto started = clock.elapsed();
    Program program(console, clock, files, ports, LinkSettings{std::string(kPort) + c.name},
                    OperatorChoices{1, true});

    EXPECT_EQ(c.status, program.run());

    EXPECT_EQ(0u, program.endReport().rfind(c.endReport, 0)) << program.endReport();
    const std::string shown = terminal.allShown().substr(shownBefore);
    EXPECT_EQ(std::string::npos, shown.find("Then press any key to continue"));
    EXPECT_EQ(std::string::npos, shown.find("PRESS 'Q' TO QUIT"));
    EXPECT_EQ(std::string::npos, shown.find("Press any key to continue"));
    if (c.status == exit_status::kErrorBox) {
      EXPECT_NE(std::string::npos, shown.find("Errore"));
      EXPECT_EQ(6 * kReplyDelay + KeyWaits::kBoxTime, clock.elapsed() - started)
          << "the identity's six replies, then the box for its second";
      EXPECT_EQ(std::string(80, ' '), console.rowText(Console::kStatusRow));
    }
    if (c.status == exit_status::kVerifiedOk) {
      std::string expected = "- READING CONTROLLER INFORMATION:\n" +
                             screenAtTheQuitQuestion('1', "- Verify OK");
      expected.erase(expected.rfind(std::string(kQuitQuestionLine)));
      EXPECT_EQ(expected, screen()) << "the menu with its answer typed in, the closing advice";
    }
  }
}

}  // namespace
}  // namespace k731

namespace k731 {
namespace {

// The last line of a backup of the test controller: whose it is.
const std::string kOwnBackupMark =
    "K731 backup of serial_number=SN01234567 listing_code='518244 ' structure_crc=1A2F\r\n";

// The controller's values as a backup keeps them: the start address line, then each
// record's size and name with the value the memory holds, rendered as read back, then
// the controller it was read from.
std::string backupOf(const std::array<std::uint8_t, 65536>& memory) {
  std::string listing = "&H1000\r\n";
  unsigned address = 0x1000;
  for (int k = 1; k <= 154; ++k) {
    std::uint32_t pattern = 0;
    for (int byte = 0; byte < recordSize(k); ++byte) pattern = (pattern << 8) | memory[address++];
    const std::string value = recordSize(k) == 4
                                  ? std::to_string(static_cast<std::int32_t>(pattern))
                                  : std::to_string(pattern);
    listing += recordLine(k, value);
  }
  return listing + kOwnBackupMark;
}

// A kept-files directory that notes how many "E" lines the controller had heard when a
// file was kept: a backup must be on the disk before the first.
class BackupsNotingWrites : public FakeKeptFilesDirectory {
 public:
  explicit BackupsNotingWrites(const FakeController& controller) : controller_(controller) {}
  std::string keepNew(const std::string& name, std::string_view content) override {
    writesAtKeep.push_back(controller_.writtenBytes().size());
    return FakeKeptFilesDirectory::keepNew(name, content);
  }
  std::vector<std::size_t> writesAtKeep;

 private:
  const FakeController& controller_;
};

LocalTime christmasMorning() {
  LocalTime time;
  time.year = 2026;
  time.month = 12;
  time.day = 25;
  time.hour = 10;
  time.minute = 15;
  time.second = 3;
  time.offsetSeconds = 3600;
  return time;
}

class CycleKindTest : public ProgramTest {
 protected:
  CycleKindTest() { options.now = christmasMorning; }

  int runWith(OperatorChoices choices = {1, true}) {
    Program program(console, clock, files, ports, LinkSettings{kPort}, choices, nullptr, options);
    const int status = program.run();
    identityLine = program.identityReport();
    endReport = program.endReport();
    return status;
  }
  // The controller's memory before the cycle: the test listing's transfer file, loaded
  // once with record 3 (one byte at 1004) holding 9 instead of 3.
  void holdTheListingWithOneChange() {
    controller.memory = expectedMemory();
    controller.memory[0x1004] = 9;
  }
  std::size_t writes() const { return controller.writtenBytes().size(); }

  CycleOptions options;
  BackupsNotingWrites backups{controller};
  std::string identityLine;
  std::string endReport;
};

// --verify-only: the whole verification, and not one "E".
TEST_F(CycleKindTest, ACheckWritesNothingAndFindsWhatDiffers) {
  options.kind = CycleKind::kVerifyOnly;
  holdTheListingWithOneChange();
  EXPECT_EQ(exit_status::kVerifyFailed, runWith());
  EXPECT_EQ(0u, writes());
  EXPECT_EQ(kTransferBytes + 2, controller.readAddresses().size())
      << "every byte once, and the one that differs twice more";
  EXPECT_EQ(kReport + "   PARAM_3" + std::string(30, ' ') + " 3" + std::string(6, ' ') +
                " --      9\r\n\r\n                         Riscontrate 1  differenze\r\n",
            files.files.at("verif.tmp"))
      << "the header names the listing's last record, as after a whole load";
  EXPECT_NE(std::string::npos,
            screen().find("- Checking Parameter Listing on the Controller: nothing is written"));
  // It says what it does: the menu asks what to check against, the advice says that
  // nothing was written; none of the loading cycle's own texts.
  EXPECT_NE(std::string::npos,
            screen().find("Which File Parameter would you like to check the controller against?\n"
                          "[1] MX40\n"));
  EXPECT_NE(std::string::npos,
            screen().find(" THE CONTROLLER WAS CHECKED ONLY: NOTHING WAS WRITTEN TO IT. SWITCH OFF"));
  EXPECT_EQ(std::string::npos, screen().find("load for?")) << screen();
  EXPECT_EQ(std::string::npos, screen().find("UP-DATED")) << screen();

  controller.memory[0x1004] = 3;
  EXPECT_EQ(exit_status::kVerifiedOk, runWith());
  EXPECT_EQ(0u, writes());
}

// --backup: every record read and the backup on the disk before the first "E".
TEST_F(CycleKindTest, ABackupIsKeptWholeBeforeTheFirstWrite) {
  options.backups = &backups;
  holdTheListingWithOneChange();
  const std::array<std::uint8_t, 65536> before = controller.memory;
  EXPECT_EQ(exit_status::kVerifiedOk, runWith());
  EXPECT_EQ(std::vector<std::size_t>{0}, backups.writesAtKeep);
  const std::string name = "20261225T101503+0100-SN01234567.before.txt";
  ASSERT_EQ(1u, backups.files.count(name));
  EXPECT_EQ(backupOf(before), backups.files.at(name));
  EXPECT_EQ(3 * kTransferBytes, controller.readAddresses().size())
      << "the backup, each byte read twice, then the check";
  EXPECT_EQ(kTransferBytes, writes());
  EXPECT_TRUE(expectedMemory() == controller.memory);
  EXPECT_NE(std::string::npos, screen().find("  backup kept: /backups/" + name + "\n"))
      << screen();
  EXPECT_NE(std::string::npos, screen().find("Which File Parameter would you like to load for?\n"))
      << "a load with a backup keeps the loading cycle's texts";
  EXPECT_NE(std::string::npos, screen().find(" WE SUGGEST TO IDENTIFY THE JUST UP-DATED CONTROLLER"));

  EXPECT_EQ(exit_status::kVerifiedOk, runWith());
  EXPECT_EQ(1u, backups.files.count("20261225T101503+0100-SN01234567-2.before.txt"))
      << "a second backup in the same second gets a name of its own";
}

// The backup a box leaves behind is named whole, so the command that loads it back
// works from any directory: a relative --backup is taken from the working directory.
TEST_F(CycleKindTest, APartWrittenControllersBackupIsNamedWhole) {
  class RelativeBackups : public BackupsNotingWrites {
   public:
    using BackupsNotingWrites::BackupsNotingWrites;
    const std::string& path() const override { return path_; }
    std::string path_ = "bk";
  };
  RelativeBackups relative(controller);
  device.onSend = [inner = device.onSend](std::string_view bytes) {
    if (bytes.starts_with("E1010")) throw OperationError(error_number::kDeviceFault, "the line failed");
    inner(bytes);
  };
  const std::string name = "20261225T101503+0100-SN01234567.before.txt";
  const struct {
    KeptFilesDirectory* backups;
    std::string workingDirectory;
    std::string named;
  } cases[] = {
      {&relative, "/bench", "/bench/bk/" + name},
      {&backups, "/bench", "/backups/" + name},
      {&relative, "", "bk/" + name},  // the working directory unknown: as it was kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    relative.files.clear();
    options.backups = c.backups;
    options.workingDirectory = c.workingDirectory;
    Program program(console, clock, files, ports, LinkSettings{kPort}, {1, true}, nullptr, options);
    EXPECT_EQ(exit_status::kErrorBox, program.run());
    EXPECT_TRUE(program.partWrittenReport().ends_with(" --listing \\\n    " + c.named + "\n"))
        << program.partWrittenReport();
  }
}

// A backup that is not kept whole means nothing is loaded: the box, and not one "E".
// A check with a backup gives the box too, in place of its verdict: a value that did
// not read back is never kept as the controller's (as 0, say).
TEST_F(CycleKindTest, NoBackupNoLoading) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int box;
  };
  const Case cases[] = {
      {"the backup cannot be written", [this] { backups.failKeep = 61; }, 61},
      {"a byte never reads back",
       [this] {
         const std::size_t readsBefore = controller.readAddresses().size();
         for (std::size_t i = 0; i <= MonitorCommands::kReadRetries; ++i) {
           controller.readReplies[readsBefore + 40 + i] = "\xB5" "A";
         }
       },
       25},
  };
  for (CycleKind kind : {CycleKind::kLoad, CycleKind::kVerifyOnly}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == CycleKind::kLoad ? ", loading" : ", checking"));
      options.kind = kind;
      options.backups = &backups;
      c.arrange();
      EXPECT_EQ(exit_status::kErrorBox, runWith());
      EXPECT_EQ(0, endReport.rfind("error " + std::to_string(c.box) + ": ", 0)) << endReport;
      EXPECT_EQ(0u, writes());
      EXPECT_TRUE(backups.files.empty());
      backups.failKeep.reset();
      controller.readReplies.clear();
    }
  }
}

// --verify-only --backup: the read-only dump; one read serves the check and the backup.
TEST_F(CycleKindTest, ACheckWithABackupReadsOnce) {
  options.kind = CycleKind::kVerifyOnly;
  options.backups = &backups;
  holdTheListingWithOneChange();
  EXPECT_EQ(exit_status::kVerifyFailed, runWith());
  EXPECT_EQ(0u, writes());
  EXPECT_EQ(2 * kTransferBytes, controller.readAddresses().size()) << "each byte read twice";
  ASSERT_EQ(1u, backups.files.size());
  EXPECT_EQ(backupOf(controller.memory), backups.files.begin()->second);
}

// One hex digit of an "R" reply turned into another reads as a value. A backup takes a
// byte only when two readings in a row agree, so it holds what the memory holds, or
// the box and nothing is kept (or loaded).
TEST_F(CycleKindTest, ABackupIsTheMemoryThoughReplyDigitsComeDamaged) {
  constexpr unsigned kSeed = 20270104;
  std::printf("damaged-digit seed %u\n", kSeed);
  std::mt19937 dice(kSeed);
  // Another hex digit in place of one of the reply's two.
  auto otherDigit = [&dice](std::string reply) {
    const std::size_t at = dice() % 2;
    const int digit = hexDigitValue(reply[at]);
    reply[at] = hexDigits(static_cast<unsigned>(digit + 1 + dice() % 15) % 16, 1)[0];
    return reply;
  };
  struct Case {
    const char* name;
    CycleKind kind;
    bool oneByteEveryOtherReading;  // besides the first readings of bytes at random
  };
  const Case cases[] = {
      {"a backup before loading", CycleKind::kLoad, false},
      {"a check with a backup", CycleKind::kVerifyOnly, false},
      {"a backup before loading, one byte damaged every other reading", CycleKind::kLoad, true},
      {"a check with a backup, one byte damaged every other reading", CycleKind::kVerifyOnly,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.kind = c.kind;
    options.backups = &backups;
    backups.files.clear();
    controller.commands.clear();
    for (std::size_t at = 0; at < kTransferBytes; ++at) {
      controller.memory[0x1000 + at] = static_cast<std::uint8_t>(dice());
    }
    const std::array<std::uint8_t, 65536> before = controller.memory;
    std::set<unsigned> damagedFirst;
    for (std::size_t at = 0; at < kTransferBytes; ++at) {
      if (dice() % 3 == 0) damagedFirst.insert(static_cast<unsigned>(0x1000 + at));
    }
    const unsigned flaky = 0x1000 + static_cast<unsigned>(dice() % kTransferBytes);
    std::map<unsigned, int> readings;
    controller.readReplyDamage = [&](unsigned address, const std::string& reply) {
      const int reading = readings[address]++;
      const bool damaged = (reading == 0 && damagedFirst.contains(address)) ||
                           (c.oneByteEveryOtherReading && address == flaky && reading % 2 == 0);
      return damaged ? otherDigit(reply) : reply;
    };
    const int status = runWith();
    controller.readReplyDamage = nullptr;
    if (c.oneByteEveryOtherReading) {
      EXPECT_EQ(exit_status::kErrorBox, status);
      EXPECT_EQ(0, endReport.rfind("error 25: ", 0)) << endReport;
      EXPECT_TRUE(backups.files.empty());
      EXPECT_EQ(0u, writes());
      continue;
    }
    ASSERT_EQ(1u, backups.files.size());
    EXPECT_EQ(backupOf(before), backups.files.begin()->second);
    EXPECT_EQ(c.kind == CycleKind::kLoad ? exit_status::kVerifiedOk : exit_status::kVerifyFailed,
              status);
  }
}

// The listing a backup of this loader holds: the test listing's 154 records, then
// `mark`, the line that says whose it is.
std::string keptListing(const std::string& mark) {
  const std::string listing = testListing();
  std::size_t end = 0;
  for (int line = 0; line < 155; ++line) end = listing.find("\r\n", end) + 2;
  return listing.substr(0, end) + mark;
}

// A backup goes back only into the controller it was read from: another's is refused
// before the serial mode, with nothing written, unless --force. A listing that is no
// backup loads as ever.
TEST_F(CycleKindTest, ABackupOfAnotherControllerIsRefusedUnlessForced) {
  const std::string other =
      "K731 backup of serial_number=SN99999999 listing_code=2207K4B structure_crc=1E05\r\n";
  struct Case {
    const char* name;
    std::string mark;
    bool force;
    std::string refusal;  // empty: loaded
  };
  const Case cases[] = {
      {"the backup of this controller", kOwnBackupMark, false, ""},
      {"a listing that is no backup", "", false, ""},
      {"another controller's", other, false,
       "backup of SN99999999 2207K4B 1E05, not of SN01234567 518244 1A2F"},
      {"another serial number only",
       "K731 backup of serial_number=SN01234568 listing_code='518244 ' structure_crc=1A2F\r\n",
       false, "backup of SN01234568 518244 1A2F, not of SN01234567 518244 1A2F"},
      {"another listing variant only",
       "K731 backup of serial_number=SN01234567 listing_code=518244B structure_crc=1A2F\r\n",
       false, "backup of SN01234567 518244B 1A2F, not of SN01234567 518244 1A2F"},
      {"another structure CRC only",
       "K731 backup of serial_number=SN01234567 listing_code='518244 ' structure_crc=1a2f\r\n",
       false, "backup of SN01234567 518244 1a2f, not of SN01234567 518244 1A2F"},
      {"a mark that names no controller", "K731 backup of\r\n", false,
       "backup of ? ? ?, not of SN01234567 518244 1A2F"},
      {"another controller's, forced", other, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.files["/kept/b.txt"] = keptListing(c.mark);
    options.listingFile = "/kept/b.txt";
    options.force = c.force;
    controller.frames.clear();
    controller.commands.clear();
    controller.memory = {};
    const int status = runWith({0, true});
    if (c.refusal.empty()) {
      EXPECT_EQ(exit_status::kVerifiedOk, status);
      EXPECT_TRUE(expectedMemory() == controller.memory);
      EXPECT_EQ(c.force, screen().find("--force: backup of SN99999999") != std::string::npos);
      continue;
    }
    EXPECT_EQ(exit_status::kListingNotRecognised, status);
    EXPECT_EQ(c.refusal, endReport);
    EXPECT_EQ(std::vector<std::string>(kCycleFrames.begin(), kCycleFrames.begin() + 6),
              controller.frames)
        << "no serial-mode request: the controller is left as it was";
    EXPECT_EQ(0u, writes());
    EXPECT_NE(std::string::npos, screen().find("BACKUP OF ANOTHER CONTROLLER\n" + c.refusal))
        << screen();
  }
  // A check writes nothing: this controller may be compared with another's backup.
  options.kind = CycleKind::kVerifyOnly;
  options.force = false;
  files.files["/kept/b.txt"] = keptListing(other);
  EXPECT_EQ(exit_status::kVerifiedOk, runWith({0, true}));
}

// --identify: the identity reads, and nothing written to the controller at all.
TEST_F(CycleKindTest, AnIdentificationReadsTheIdentityOnly) {
  options.kind = CycleKind::kIdentify;
  files.files.clear();  // it needs no listing
  EXPECT_EQ(exit_status::kVerifiedOk, runWith({0, true}));
  EXPECT_EQ(std::vector<std::string>(kCycleFrames.begin(), kCycleFrames.begin() + 6),
            controller.frames)
      << "no serial-mode or monitor-mode request";
  EXPECT_EQ(std::vector<std::string>{}, controller.commands);
  EXPECT_EQ("listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
            "modification_level=ML00000001 vref=100 ve=120 port=/dev/fake-com1\n",
            identityLine);
  EXPECT_TRUE(files.files.empty()) << "no transfer file";
  EXPECT_FALSE(device.dtr);
}

// A listing of the working directory that is missing names the directory it was looked
// for in; one the command line names is its own whole path, in no directory of the
// loader's. (--listing is read at the start; here it went between start and cycle.)
TEST_F(CycleKindTest, AMissingListingNamesTheWorkingDirectoryOnlyWhenItIsTheLoadersOwn) {
  options.workingDirectory = "/srv/k731";
  files.files.erase("518244.txt");
  EXPECT_EQ(exit_status::kErrorBox, runWith({1, true}));
  EXPECT_EQ("error 53: file not found: 518244.txt is not in /srv/k731", endReport);
  files.files["518244.txt"] = "&H1000\r\n2,A,1\r\n";  // there, but too short: its own box
  EXPECT_EQ(exit_status::kErrorBox, runWith({1, true}));
  EXPECT_EQ(0u, endReport.rfind("error 62: ", 0)) << endReport;
  EXPECT_EQ(std::string::npos, endReport.find("/srv/k731")) << endReport;
  files.files.erase("518244.txt");

  options.listingFile = "/kept/backup.txt";
  EXPECT_EQ(exit_status::kErrorBox, runWith({0, true}));
  EXPECT_EQ(0u, endReport.rfind("error 53: file not found: /kept/backup.txt", 0)) << endReport;
  EXPECT_EQ(std::string::npos, endReport.find("/srv/k731")) << endReport;

  options.listingFile.clear();
  options.workingDirectory.clear();  // the system could not tell it
  EXPECT_EQ(exit_status::kErrorBox, runWith({1, true}));
  EXPECT_EQ("error 53: file not found: 518244.txt: no such file", endReport);
}

// --listing: the named file is loaded, and no model question is asked.
TEST_F(CycleKindTest, ANamedListingIsLoadedWithoutTheModelQuestion) {
  files.files.clear();
  files.files["/kept/backup.txt"] = testListing();
  options.listingFile = "/kept/backup.txt";
  EXPECT_EQ(exit_status::kVerifiedOk, runWith({0, true}));
  EXPECT_EQ(expectedTransfer(), files.files.at("transfer.txt"));
  EXPECT_TRUE(expectedMemory() == controller.memory);
  EXPECT_EQ(std::string::npos, terminal.allShown().find("MX40"));
  EXPECT_NE(std::string::npos, screen().find("Parameter listing file: /kept/backup.txt"));
}

// A display that fails once the first "E" has gone (a reader gone from the pipe) leaves
// the load to run unseen: the controller is loaded whole and verified, and the run then
// ends with the status of the failed output and its cause. A signal that ends the run
// meanwhile keeps its own status.
TEST_F(ProgramTest, ADisplayThatFailsOnceTheLoadingBeganLeavesTheCycleToItsVerdict) {
  struct Case {
    const char* name;
    bool signalAtTheQuitQuestion;
    int status;
    std::string fatal;
  };
  const Case cases[] = {
      {"quit after the verdict", false, exit_status::kFatal,
       std::string(std::system_error(EPIPE, std::generic_category(), "standard output").what()) +
           "\nthe cycle ran on unseen to its end"},
      {"a signal at the quit question", true, exit_status::kSignalBase + 15, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialDevice& line = ports.add(std::string(kPort) + c.name);
    FakeController model(line);
    model.replyDelay = kReplyDelay;
    model.answerIdentity("518244 ");
    FakeTerminal display(clock);
    display.beforeShow = [&display](std::string_view) {
      if (display.allShown().find("Loading") != std::string::npos) {
        throw std::system_error(EPIPE, std::generic_category(), "standard output");
      }
    };
    display.answerKeyWait(" 1\r");
    display.answerKeyWait("q");
    int waits = 0;
    display.onWait = [&] {
      if (++waits > 1 && c.signalAtTheQuitQuestion) throw ProgramEnd{exit_status::kSignalBase + 15};
    };
    Console unseen(display, clock);
    Program program(unseen, clock, files, ports, LinkSettings{std::string(kPort) + c.name});
    EXPECT_EQ(c.status, program.run());
    EXPECT_EQ(c.fatal, program.fatalReport());
    EXPECT_NE("", unseen.displayLost()) << "the display failed";
    EXPECT_TRUE(expectedMemory() == model.memory) << "every record loaded";
    EXPECT_EQ(kReport + "\r\n                         Riscontrate 0  differenze\r\n",
              files.files.at("verif.tmp"));
    EXPECT_EQ("closed", line.events.back());
  }
}

}  // namespace
}  // namespace k731
