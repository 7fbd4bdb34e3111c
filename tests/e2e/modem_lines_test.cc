// The real program against the simulated controller with the modem-line stand-in of
// tests/modem_stub preloaded into the loader: where RTS and DTR change among the frames,
// drains and command lines of a whole loading cycle, a line error raised through the
// driver's error counters on one monitor reply, and the driver's low latency asked for
// at the open and given back at the close, however the cycle ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace k731e2e {
namespace {

using Texts = std::vector<std::string>;

std::string hex4(unsigned address) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", address & 0xFFFF);
  return text;
}

/// The bytes of a "write 02 80 34" log line.
std::string writtenBytes(const std::string& line) {
  std::string bytes;
  std::istringstream in(line.substr(6));
  for (std::string hex; in >> hex;) bytes += static_cast<char>(std::stoul(hex, nullptr, 16));
  return bytes;
}

/// A write named by what it carries: "frame 407 read", "frame 500 write", "C line".
std::string writeName(const std::string& bytes) {
  if (!bytes.empty() && bytes[0] == '\x02' && bytes.size() > 5) {
    return "frame " + bytes.substr(2, 3) + (bytes[5] == '1' ? " write" : " read");
  }
  return std::string(1, bytes.empty() ? '?' : bytes[0]) + " line";
}

/// The stand-in's log with each write named; a run of equal command lines is one entry
/// with " x N" after it, a run of input flushes one flush (how many looks the line
/// takes to go quiet depends on when the characters come).
Texts lineCourse(const std::string& logText) {
  Texts course;
  std::string last;
  long run = 0;
  auto flush = [&] {
    if (run > 0) course.push_back(run == 1 ? last : last + " x " + std::to_string(run));
  };
  std::istringstream in(logText);
  for (std::string line; std::getline(in, line);) {
    const bool written = line.starts_with("write ");
    const std::string entry = written ? writeName(writtenBytes(line)) : line;
    if (written && entry == last) {
      ++run;
      continue;
    }
    if (entry == "flush input" && entry == last) continue;
    flush();
    last = entry;
    run = 1;
  }
  flush();
  return course;
}

/// The driver's answers to the port: at the open, as a USB adapter's driver grants low
/// latency to any user; at the close, its own flags given back.
constexpr const char* kLowLatencyAsked = "low latency on";
constexpr const char* kFlagsGivenBack = "low latency off";

/// What every loading cycle puts on the line up to the monitor-mode request: low latency
/// asked for, DTR up and RTS down at the open, then each register frame between RTS off
/// and a drain that puts RTS on after its last stop bit; the monitor-mode request drops
/// RTS for good.
Texts registerCourse(const std::string& latencyAnswer = kLowLatencyAsked) {
  Texts course = {"open", latencyAnswer, "flush input", "dtr on", "rts off"};
  for (const char* request : {"407 read", "323 read", "404 read", "311 read", "310 read",
                              "325 read", "008 write"}) {
    for (std::string step : {std::string("rts off"), "frame " + std::string(request),
                             std::string("drain"), std::string("rts on")}) {
      course.push_back(step);
    }
  }
  course.push_back("rts off");
  course.push_back("frame 500 write");
  return course;
}

/// The end of every cycle: the output drained, DTR and RTS dropped, the driver's flags
/// given back, the port closed.
const Texts kClosingCourse = {"drain", "dtr off", "rts off", kFlagsGivenBack, "close"};

/// The entries one a line, so a failure shows the whole course.
std::string lines(const Texts& entries) {
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

/// The whole course of a cycle whose monitor commands made `monitorCourse`.
std::string cycleCourse(const Texts& monitorCourse) {
  Texts course = registerCourse();
  course.insert(course.end(), monitorCourse.begin(), monitorCourse.end());
  course.insert(course.end(), kClosingCourse.begin(), kClosingCourse.end());
  return lines(course);
}

class ModemLinesTest : public SimulatedControllerTest {
 protected:
  /// The simulator, then the loader on its device with the stand-in preloaded; `raise`
  /// is the stand-in's "counter:text" rule, empty for none; `more` holds further
  /// environment entries and `loaderArguments` the loader's options besides the port.
  void startWithModemStub(std::vector<std::string> simulatorOptions, bool paced = false,
                          const std::string& raise = "", std::vector<std::string> more = {},
                          std::vector<std::string> loaderArguments = {}) {
    sim = std::make_unique<Simulator>(dir, std::move(simulatorOptions), paced);
    ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment = {
        "LD_PRELOAD=" K731_MODEM_STUB_PATH,
        "K731_MODEM_STUB_DEVICE=" + sim->device(),
        "K731_MODEM_STUB_LOG=" + logPath(),
        // The address sanitizer's runtime asks to come first; the stand-in must, to stand in.
        "ASAN_OPTIONS=" + (sanitizerOptions ? std::string(sanitizerOptions) + ":" : std::string()) +
            "verify_asan_link_order=0",
    };
    if (!raise.empty()) environment.push_back("K731_MODEM_STUB_RAISE=" + raise);
    environment.insert(environment.end(), more.begin(), more.end());
    loaderArguments.insert(loaderArguments.begin(), {"--port", sim->device()});
    loader = std::make_unique<Loader>(dir, std::move(loaderArguments), Keyboard::kTerminal,
                                      environment);
  }
  std::string logPath() const { return dir.file("modem-lines.log"); }
  std::string course() const { return lines(lineCourse(readFile(logPath()))); }

  /// Runs the cycle to the quit question and quits: status 0 after "- Verify OK",
  /// 6 after "- Verify Failed".
  void runCycleAndQuit() {
    ASSERT_TRUE(passConnectScreen());
    ASSERT_TRUE(answerModel("1"));
    ASSERT_TRUE(loader->shows(kQuitQuestion, kPacedCycleGuard));
    const bool verified = loader->screen().contains("- Verify OK");
    loader->type("q");
    ASSERT_TRUE(loader->exitsWith(verified ? 0 : 6));
  }
};

TEST_F(ModemLinesTest, RtsFramesEachRequestAfterItsLastStopBitAndStaysOffFromTheMonitorModeOn) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  ASSERT_NO_FATAL_FAILURE(startWithModemStub({}));
  ASSERT_NO_FATAL_FAILURE(runCycleAndQuit());
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));

  const std::string bytes = std::to_string(totalBytes(records()));
  EXPECT_EQ(cycleCourse({"C line", "E line x " + bytes, "R line x " + bytes}), course());
}

// A line error on every reply to one address, raised through the driver's frame error
// counter as the reply comes in. Each time, what came of the damaged reply is dropped
// and the byte asked for again; a byte that never reads back is the one difference.
TEST_F(ModemLinesTest, ALineErrorOnEveryReadOfOneByteMakesExactlyThatRecordUnreadable) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced at 9600 baud" : "unpaced");
    const std::vector<TransferRecord> layout = sampleRecords();
    std::size_t target = 0;
    while (target < layout.size() && (layout[target].number <= 30 || layout[target].size != 2)) {
      ++target;
    }
    ASSERT_LT(target, layout.size());
    const TransferRecord& record = layout[target];
    ASSERT_NO_FATAL_FAILURE(
        startWithModemStub({}, paced, "frame:R" + hex4(record.address)));
    ASSERT_NO_FATAL_FAILURE(runCycleAndQuit());
    EXPECT_TRUE(loader->screen().contains("- Verify Failed"));

    const std::vector<TransferRecord> loaded = records();
    ASSERT_EQ(loaded.size(), 154u);
    EXPECT_EQ(reportText(), reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n" +
                                differenceLine(record.name, record.value, "could not be read") +
                                "\r\n\r\n" + countLine(1) + "\r\n");
    long before = 0;
    for (std::size_t i = 0; i < target; ++i) before += layout[i].size;
    const long bytes = totalBytes(loaded);
    Texts steps = {"C line", "E line x " + std::to_string(bytes),
                                      "R line x " + std::to_string(before + 1)};
    for (int retry = 0; retry < 3; ++retry) steps.insert(steps.end(), {"flush input", "R line"});
    steps.insert(steps.end(), {"flush input", "R line x " + std::to_string(bytes - before - 1)});
    EXPECT_EQ(cycleCourse(steps), course())
        << "the damaged reply is dropped before each command that follows it";
    loader.reset();
    sim.reset();
    std::remove(logPath().c_str());
  }
}

TEST_F(ModemLinesTest, ALineErrorOnOneWriteReplyLeavesEveryRecordEqual) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  const std::vector<TransferRecord> layout = sampleRecords();
  const TransferRecord& record = layout[40];
  ASSERT_GT(record.size, 0);
  ASSERT_NO_FATAL_FAILURE(startWithModemStub({}, false, "frame:E" + hex4(record.address)));
  ASSERT_NO_FATAL_FAILURE(runCycleAndQuit());
  EXPECT_TRUE(loader->screen().contains("- Verify OK"))
      << "the controller stored the byte; only its reply was garbled";
  const std::vector<TransferRecord> loaded = records();
  ASSERT_EQ(loaded.size(), 154u);
  EXPECT_EQ(reportText(),
            reportHeader(loaded.back().name) + "\r\n\r\n\r\n\r\n\r\n" + countLine(0) + "\r\n");
  long before = 0;
  for (std::size_t i = 0; i < 40; ++i) before += layout[i].size;
  const long bytes = totalBytes(loaded);
  EXPECT_EQ(cycleCourse({"C line", "E line x " + std::to_string(before + 1), "flush input",
                         "E line x " + std::to_string(bytes - before - 1),
                         "R line x " + std::to_string(bytes)}),
            course());
}

// Low latency is the driver's only while a cycle holds the port: after a box the driver
// has its own flags back, and the next cycle asks again (the stand-in keeps the flags
// from one open to the next, as a driver does, so a flag left on would show as no
// request); SIGTERM at the second box gives them back too.
TEST_F(ModemLinesTest, TheDriverGetsItsOwnFlagsBackAfterABoxAndAfterSigtermAtTheBox) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  ASSERT_EQ(::unlink(dir.workFile("518244.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startWithModemStub({}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->sendSignal(SIGTERM);
  EXPECT_TRUE(loader->exitsWith(128 + SIGTERM));

  // The identity is read, then the missing listing ends the cycle with its box.
  const std::size_t identityEntries = 5 + 6 * 4;
  Texts cycle = registerCourse();
  cycle.resize(identityEntries);
  cycle.insert(cycle.end(), kClosingCourse.begin(), kClosingCourse.end());
  Texts twoCycles = cycle;
  twoCycles.insert(twoCycles.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(lines(twoCycles), course());
}

// SIGTERM in the middle of the loading: the port is closed on the way out, the driver's
// flags given back before it.
TEST_F(ModemLinesTest, TheDriverGetsItsOwnFlagsBackAfterSigtermWhileLoading) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  ASSERT_NO_FATAL_FAILURE(startWithModemStub({}, /*paced=*/true));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Loading Parameter Listing on the Controller"));
  // At 9600 baud the loading takes seconds: a second in, it is well under way.
  ASSERT_TRUE(loader->watchUntil(deadlineIn(1s)));
  loader->sendSignal(SIGTERM);
  EXPECT_TRUE(loader->exitsWith(128 + SIGTERM));

  const Texts ended = lineCourse(readFile(logPath()));
  const std::size_t before = registerCourse().size() + 1;  // up to the C line
  ASSERT_EQ(before + 1 + kClosingCourse.size(), ended.size()) << lines(ended);
  const std::string written = ended[before];
  EXPECT_TRUE(written.starts_with("E line x ")) << "ended in the middle of the loading";
  Texts expected = registerCourse();
  expected.push_back("C line");
  expected.push_back(written);
  expected.insert(expected.end(), kClosingCourse.begin(), kClosingCourse.end());
  EXPECT_EQ(lines(expected), lines(ended));
}

// A driver that refuses low latency (EPERM) costs time, not the cycle: it verifies as
// ever, nothing is given back at the close, and the trace says why replies may be slow.
TEST_F(ModemLinesTest, ADriverThatRefusesLowLatencyStillVerifiesAndTheTraceSaysSo) {
  K731_SKIP_ON_WINDOWS(
      "modem lines and line errors through the preload stand-in of a POSIX serial driver; wine's ports on pseudo-terminals have no modem lines");
  const std::string tracePath = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(startWithModemStub({}, false, "", {"K731_MODEM_STUB_SERIAL=refuse"},
                                             {"--trace", tracePath}));
  ASSERT_NO_FATAL_FAILURE(runCycleAndQuit());
  EXPECT_TRUE(loader->screen().contains("- Verify OK"));

  const std::string bytes = std::to_string(totalBytes(records()));
  Texts expected = registerCourse("serial settings refused");
  for (std::string entry : {std::string("C line"), "E line x " + bytes, "R line x " + bytes}) {
    expected.push_back(entry);
  }
  for (const char* entry : {"drain", "dtr off", "rts off", "close"}) expected.push_back(entry);
  EXPECT_EQ(lines(expected), course());

  // Each trace line is its time stamp (ten characters and a blank), then its entry.
  std::vector<std::string> entries;
  std::istringstream trace(readFile(tracePath));
  for (std::string line; std::getline(trace, line);) entries.push_back(line.substr(11));
  const auto opening = std::find(entries.begin(), entries.end(), "opening " + sim->device());
  ASSERT_NE(opening, entries.end()) << readFile(tracePath);
  ASSERT_NE(opening + 1, entries.end());
  EXPECT_EQ("low latency refused by the driver (Operation not permitted)", *(opening + 1));
}

}  // namespace
}  // namespace k731e2e
