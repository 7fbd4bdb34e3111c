#pragma once
// The end-to-end harness: the real k731-loader on a pseudo-terminal console against the
// real k731-sim, each in a fresh working directory, every wait bounded by a deadline.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/posix_pty.h"
#include "windows_program.h"

namespace k731e2e {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

/// The bound of a wait for what a test expects: a screen, an end, a reply. It only
/// guards against a hang, so it is over ten times the longest such wait normally takes
/// (a silent controller's three attempts, 5 s; an unpaced cycle under the sanitizers on
/// two busy cores, about 2 s). No verdict depends on how fast the machine is.
inline constexpr std::chrono::seconds kHangGuard{60};
/// The same for a wait that spans a whole cycle at 9600 baud (7 to 8 s).
inline constexpr std::chrono::seconds kPacedCycleGuard{120};

inline SteadyTime now() { return std::chrono::steady_clock::now(); }
inline SteadyTime deadlineIn(Duration duration) { return now() + duration; }
double secondsBetween(SteadyTime from, SteadyTime to);

/// The two programs under test and the sample listings, as the build names them.
std::string loaderPath();
std::string simulatorPath();
std::string examplesDirectory();

// ---------------------------------------------------------------------------------------
// Files

/// A fresh directory under /tmp (mkdtemp), removed with everything in it at the end.
/// Its subdirectory "work" is the loader's working directory; the simulator's log, the
/// trace and the programs' error output stay beside it, outside the working directory.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string work() const { return path_ + "/work"; }
  /// A file name in the loader's working directory.
  std::string workFile(std::string_view name) const { return work() + "/" + std::string(name); }
  /// A file name outside the working directory.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  /// Copies the four sample listings (or just the named one) into the working directory.
  void copyExamples() const;
  void copyExample(std::string_view name) const;

 private:
  std::string path_;
};

/// The whole content; empty when the file cannot be read.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);
/// The lines of a text whose every line ends with CR LF; nullopt when a line end is
/// anything else or the last line has none.
std::optional<std::vector<std::string>> crlfLines(std::string_view text);

/// Standard error's lines as the loader means them: each line that goes on below (four
/// blanks in front) joined to the one before with a blank, CR LF line ends as LF. Fails when a line is wider
/// than 80 columns (bytes, which is no fewer) or the text does not end with a line end.
::testing::AssertionResult unwrappedErrorLines(std::string_view errors, std::string& joined);

/// A tmpfs mounted on a directory for the test, unmounted again at the end (lazily when
/// a process still stands in it). Needs root; mounted() is false when mount() failed.
class TmpfsMount {
 public:
  TmpfsMount(std::string directory, std::string options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& problem() const { return problem_; }
  /// Makes the mounted file system read-only; false when the remount failed.
  bool remountReadOnly();

 private:
  std::string directory_;
  std::string options_;
  bool mounted_ = false;
  std::string problem_;
};

// ---------------------------------------------------------------------------------------
// Processes

/// How a child process ended.
struct ExitStatus {
  bool exited = false;  ///< true: ended by exit with `code`; false: killed by `signal`
  int code = -1;
  int signal = 0;
  double cpuSeconds = 0;   ///< user + system time of the child (wait4)
  double wallSeconds = 0;  ///< from the start to the reaping
};
std::string describe(const ExitStatus& status);

/// A pseudo-terminal pair held by the test: the master, non-blocking, and a slave
/// descriptor of the test's own so the line never hangs up under the program and its
/// modes can be read after the program has ended; 80 x 25, as the console screen.
class PseudoTerminal : public k731::TestPseudoTerminal {
 public:
  PseudoTerminal() {
    holdSlave();
    setWindowSize(25, 80);
    makeMasterNonBlocking();
  }
  /// Gives the line a new size (TIOCSWINSZ on the master): the kernel tells the
  /// foreground process group of a line that is its controlling terminal (SIGWINCH).
  void resize(int columns, int rows) {
    setWindowSize(static_cast<unsigned short>(rows), static_cast<unsigned short>(columns));
  }
};

/// What a child gets: its arguments (argv[0] is the program), its working directory
/// and standard descriptors (-1: /dev/null), and optionally a controlling terminal: the
/// child then calls setsid(), opens that slave and makes it its controlling terminal,
/// so Ctrl-C on the line raises SIGINT in it as on a real console.
struct ChildSetup {
  std::vector<std::string> arguments;
  std::string workingDirectory;
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  std::string controllingTerminal;  ///< slave path; empty: the child stays in our session
  /// Without a controlling terminal: a session of its own (setsid), as a job that no
  /// terminal started has, so /dev/tty opens for it whatever the test runs under.
  bool withoutTerminal = false;
  /// The most bytes a file the child writes may hold (RLIMIT_FSIZE); none: as ours.
  /// SIGXFSZ keeps its default action: whether it kills is the program's own concern.
  std::optional<std::uint64_t> fileSizeLimit;
  /// "NAME=value" entries added to (or replacing) the test's own environment.
  std::vector<std::string> environment;
};

/// A child process that is always reaped: the destructor kills what still runs with
/// SIGKILL (its whole session when it leads one) and waits for it, so no process is
/// left behind even when an assertion ended the test early.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildSetup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Readable once the child has ended (pidfd_open).
  int endedFd() const { return pidFd_; }
  bool hasEnded();
  /// Reaps the child when it has ended by the deadline; nullopt otherwise.
  std::optional<ExitStatus> waitExit(SteadyTime deadline);
  /// The status once reaped.
  const std::optional<ExitStatus>& status() const { return status_; }
  void sendSignal(int signalNumber);
  /// SIGKILL and reap.
  ExitStatus kill();

 private:
  std::optional<ExitStatus> reapIfEnded();

  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool leadsSession_ = false;
  SteadyTime started_;
  std::optional<ExitStatus> status_;
};

/// The CPU time (user + system) a running process has used so far, from /proc; -1 when
/// it cannot be read.
double cpuSecondsOf(pid_t pid);

/// Reads from `fd` until `count` bytes have come or the deadline has passed; what came.
std::string readBytes(int fd, std::size_t count, SteadyTime deadline);

/// The processes whose session is `sessionId` (read from /proc), the session leader
/// itself included while it lives.
std::vector<pid_t> processesInSession(pid_t sessionId);

/// How a run of the loader whose standard output is a full device (/dev/full) ended:
/// its status (none when it did not end within the hang guard) and its standard error.
struct FullOutputEnd {
  std::optional<ExitStatus> status;
  std::string errorOutput;
};
/// Runs the loader with `arguments` in the working directory of `dir`, its standard
/// output /dev/full; nothing when the system has no /dev/full.
std::optional<FullOutputEnd> runWithFullOutput(const TempDir& dir,
                                               std::vector<std::string> arguments);

// ---------------------------------------------------------------------------------------
// The operator's screen

/// One character cell as the terminal shows it.
struct ScreenCell {
  char32_t glyph = U' ';
  int foreground = 7;  ///< PC palette index 0 to 15
  int background = 0;  ///< PC palette index 0 to 7
};

/// The 80 x 25 screen rebuilt from the console bytes: cursor addressing (CSI row;col H),
/// CSI 2J, CSI ?25h/l, SGR colours per cell, CR, LF, BS, BEL counting, and UTF-8 glyphs
/// one cell each (code page 437 arrives as UTF-8). Rows and columns count from 1.
class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  Screen();
  void feed(std::string_view bytes);

  const ScreenCell& cell(int row, int column) const;
  /// The 80 cells of a row as UTF-8.
  std::string rowText(int row) const;
  /// The text of `length` cells from (row, column), as UTF-8.
  std::string textAt(int row, int column, int length) const;
  /// The first (row, column) where `text` stands on one row.
  std::optional<std::pair<int, int>> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }
  /// Rows 1 to 25 with their numbers, for failure messages.
  std::string dump() const;

  int bells() const { return bells_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }

 private:
  void print(char32_t glyph);
  void control(unsigned char byte);
  void escapeByte(unsigned char byte);
  void finishSequence(unsigned char final);
  void selectGraphics(const std::vector<int>& parameters);
  void lineFeed();
  void clearAll();

  enum class State { kText, kEscape, kSequence };
  std::array<std::array<ScreenCell, kColumns>, kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;
  int foreground_ = 7;
  int background_ = 0;
  bool cursorVisible_ = true;
  int bells_ = 0;
  State state_ = State::kText;
  std::string sequence_;
  char32_t codePoint_ = 0;
  int continuationBytes_ = 0;
};

// ---------------------------------------------------------------------------------------
// The simulated controller

/// The simulator's log (--log FILE) read back: the bytes of the line, the controller's
/// notes and, once the simulator has ended, its summary block.
struct SimLog {
  struct Entry {
    double seconds = 0;
    char kind = '#';  ///< '<' a byte the loader sent, '>' a byte the controller sent, '#' a note
    unsigned char byte = 0;
    std::string note;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::string> summary;  ///< key=value of the summary line
  std::map<std::string, long> requests;        ///< "407 read" -> frames received
  std::map<unsigned, unsigned> memory;         ///< address -> content, for every address written
  std::map<std::string, long> faults;          ///< the fault mode's counts: "late" -> 2, "total"
  std::map<unsigned, unsigned> wrongCells;     ///< address -> content, for cells a fault spoilt
  std::set<unsigned> unreadable;               ///< addresses whose every "R" reply is damaged
  bool complete = false;                       ///< "end of summary" was read

  static SimLog parse(std::string_view text);
  /// A summary number; -1 when the key is missing.
  long count(const std::string& key) const;
  double seconds(const std::string& key) const;
  /// Every byte the loader sent, in order.
  std::string bytesFromLoader() const;
  /// The notes that begin with `prefix`, in order.
  std::vector<std::string> notes(std::string_view prefix) const;
};

/// The real k731-sim as a child: --log in the test directory, --no-pacing unless
/// `paced`, the device path from its first line of standard output.
class Simulator {
 public:
  Simulator(const TempDir& dir, std::vector<std::string> options, bool paced = false);
  ~Simulator();

  /// Empty when the simulator did not say its device within the bound.
  const std::string& device() const { return device_; }
  std::string errorOutput() const;
  /// SIGTERM, then waits for the summary; SIGKILL when it does not end in time.
  void stop();
  std::optional<ExitStatus> waitExit(SteadyTime deadline) { return process_->waitExit(deadline); }
  /// The log as written so far (complete with summary after stop() or the simulator's end).
  SimLog log() const;
  const std::string& logPath() const { return logPath_; }

 private:
  std::string logPath_;
  std::string errorPath_;
  std::string device_;
  std::unique_ptr<ChildProcess> process_;
};

// ---------------------------------------------------------------------------------------
// The loader with its console

/// Where the loader's keyboard comes from.
enum class Keyboard {
  kTerminal,  ///< the console pty: typed keys go through the line discipline
  kPipe,      ///< a pipe the test writes and closes; the screen is still the pty
};

/// The size of the loader's console line; 80 x 25 unless a test says otherwise.
struct ConsoleSize {
  int columns = 80;
  int rows = 25;
};

/// The real k731-loader, its standard output (and input) on a pty that the test holds,
/// running in the working directory of `dir` with the given arguments; its standard
/// error goes to a file beside the working directory.
class Loader {
 public:
  /// `standardOutput`: a descriptor of the test's (the write end of a pipe) in place of
  /// the console line; the console line stays the controlling terminal.
  /// `fileSizeLimit`: as ChildSetup's.
  Loader(const TempDir& dir, std::vector<std::string> arguments,
         Keyboard keyboard = Keyboard::kTerminal, std::vector<std::string> environment = {},
         ConsoleSize size = {}, int standardOutput = -1,
         std::optional<std::uint64_t> fileSizeLimit = std::nullopt);
  /// The same for another program (the demo script, the Windows build under wine), run
  /// in `workingDirectory`.
  Loader(const TempDir& dir, std::string program, std::vector<std::string> arguments,
         std::string workingDirectory, Keyboard keyboard = Keyboard::kTerminal);

  /// Waits until `text` stands on the screen; fails early when the loader has ended and
  /// its output is all read. The failure message holds the screen.
  ::testing::AssertionResult shows(std::string_view text, Duration bound = kHangGuard);
  /// Waits until `predicate` holds for the screen (same rules as shows()).
  template <typename Predicate>
  ::testing::AssertionResult waitFor(Predicate predicate, std::string_view what,
                                     Duration bound = kHangGuard);
  /// Reads console output until the deadline; false when the loader ended meanwhile.
  bool watchUntil(SteadyTime deadline);
  /// Keys as typed on the keyboard.
  void type(std::string_view keys);
  /// Ends the keyboard input (Keyboard::kPipe only).
  void closeKeyboard();
  /// Ctrl-C on the console line: the line discipline raises SIGINT.
  void pressCtrlC() { type("\x03"); }
  void sendSignal(int signalNumber) { process_->sendSignal(signalNumber); }
  /// Ends the run from outside where the end itself is not under test: SIGTERM, or
  /// Ctrl-C for the Windows program. The exit status that end gives.
  int endFromOutside();
  /// The operator makes the console window another size.
  void resizeConsole(int columns, int rows) { console_.resize(columns, rows); }

  /// Waits for the end, reading the console meanwhile so the loader never blocks on it.
  std::optional<ExitStatus> waitExit(Duration bound = kHangGuard);
  /// Waits for the end and checks the exit status.
  ::testing::AssertionResult exitsWith(int code, Duration bound = kHangGuard);

  const Screen& screen() const { return screen_; }
  /// Every console byte so far.
  const std::string& output() const { return output_; }
  /// True when `text` stood on the screen at any time while the test watched (checked
  /// after every read): for texts that must never appear.
  bool everShown(std::string_view text) const;
  void watchFor(std::string text) { watched_[std::move(text)] = false; }
  std::string errorOutput() const;
  /// The console line's modes before the start and now.
  termios modesAtStart() const { return modesAtStart_; }
  termios modesNow() const { return console_.modes(); }
  pid_t pid() const { return process_->pid(); }
  /// The port as the program was given it (--port): the pty's path, or the COM port the
  /// Windows program has it as; empty when none was given.
  const std::string& portGiven() const { return portGiven_; }
  SteadyTime started() const { return started_; }
  /// When the text was first seen on the screen (watched texts only).
  std::optional<SteadyTime> firstSeen(const std::string& text) const;

 private:
  void start(const std::string& program, std::vector<std::string> arguments,
             const std::string& workingDirectory, std::vector<std::string> environment = {});
  /// Waits for console output at most until the deadline and takes it; false when
  /// nothing more can come (the loader has ended and everything is read).
  bool readConsole(SteadyTime deadline);
  void take(std::string_view bytes);

  PseudoTerminal console_;
  Keyboard keyboard_;
  int standardOutput_ = -1;  ///< the test's own descriptor for standard output; -1: the console
  std::optional<std::uint64_t> fileSizeLimit_;
  int keyboardPipe_ = -1;  ///< write end for Keyboard::kPipe
  std::string errorPath_;
  std::string portGiven_;
  termios modesAtStart_{};
  SteadyTime started_;
  std::unique_ptr<ChildProcess> process_;
  Screen screen_;
  std::string output_;
  std::map<std::string, bool> watched_;
  std::map<std::string, SteadyTime> seenAt_;
};

template <typename Predicate>
::testing::AssertionResult Loader::waitFor(Predicate predicate, std::string_view what,
                                           Duration bound) {
  const SteadyTime deadline = deadlineIn(bound);
  for (;;) {
    if (predicate(screen_)) return ::testing::AssertionSuccess();
    if (now() >= deadline || !readConsole(deadline)) {
      if (predicate(screen_)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure()
             << "waited " << std::chrono::duration<double>(bound).count() << " s for " << what
             << (process_->hasEnded() ? " (the program has ended)" : "") << "; the screen:\n"
             << screen_.dump() << "standard error: " << errorOutput();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Listings, the transfer file and the report, computed by the test on its own

/// One record line of a transfer file with the address it is loaded at.
struct TransferRecord {
  int number = 0;  ///< record number, from 1
  int size = 0;
  std::string name;
  std::string value;
  unsigned address = 0;
};

/// The start address of line 1 ("&H1000" or "4096").
unsigned startAddress(std::string_view headerItem);
/// The records of a transfer file text (CR LF lines, line 1 the start address).
std::vector<TransferRecord> transferRecords(std::string_view transferText);
/// Records 1 to 154 of a sample listing with the addresses the loader gives them.
std::vector<TransferRecord> sampleRecords(std::string_view listingName = "518244.txt");
/// The bytes that the records occupy: one "E" and one "R" command each.
long totalBytes(const std::vector<TransferRecord>& records);
/// Record lines 1 to 154 of a sample listing (the lines after the start address).
std::vector<std::string> listingLines(std::string_view listingText);
/// The bytes of a record, most significant first, as the loader stores them.
std::vector<std::uint8_t> valueBytes(const TransferRecord& record);
/// Every byte of memory a listing's records give, by address, as a controller that
/// loaded it holds them.
std::map<unsigned, unsigned> memoryOf(const std::string& listing);
/// The decimal text of bytes read back for a record of that size (1 and 2 bytes
/// unsigned, 4 bytes signed 32-bit).
std::string readBackText(const std::vector<std::uint8_t>& bytes);
/// The 16-bit word of two characters as the identity readout renders it.
std::string wordText(unsigned char high, unsigned char low);

/// The identity texts a simulated controller answers (its --serial, --crc, ...).
struct IdentityTexts {
  std::string serial = "SN01234567";
  std::string crc = "1A2F";
  std::string ve = "120";
  std::string vref = "100";
  std::string modification = "EM02.05-A1";
};
/// The transfer file a loader must write for that listing and controller, computed from
/// the sample listing alone: its first 155 lines with the 13 identity values put in.
std::string expectedTransfer(std::string_view listingName, const IdentityTexts& identity);

/// Lines of the verification report, without their CR LF.
std::string reportHeader(std::string_view lastLoadedName);
std::string differenceLine(std::string_view name, std::string_view expected,
                           std::string_view readBack);
std::string countLine(int differences);

/// What a program printed on standard output, line by line: equal to `expected`; for the
/// Windows program, whose standard output is its console there, each line of `expected`
/// (CR LF ended) found on the console's rows in order, wrapped at 80 columns as shown.
::testing::AssertionResult printedLines(const Loader& program, const std::string& expected);

/// Checks the red error box of the console: rows 11 to 17, columns 20 to 59 bright
/// white on red, "   Errore " with the number, the description, the key prompt.
::testing::AssertionResult showsErrorBox(const Screen& screen, int number,
                                         std::string_view description);
/// Waits until the error box is drawn whole (its key prompt shows), then checks it.
::testing::AssertionResult waitForErrorBox(Loader& loader, int number, std::string_view description,
                                           Duration bound = kHangGuard);
/// The connect screen's three lines and title.
::testing::AssertionResult showsConnectScreen(const Screen& screen);

// ---------------------------------------------------------------------------------------
// The usual test: one simulator, the loader on its device, a fresh working directory

/// A fresh working directory holding the sample listings, a simulated controller and the
/// loader on its device, with the operator's steps of a loading cycle. Members end in
/// reverse order: the loader, the simulator, any mount, then the directory.
class SimulatedControllerTest : public ::testing::Test {
 protected:
  SimulatedControllerTest() { dir.copyExamples(); }

  /// Starts the simulator with `options` and the loader on its device (fatal failure
  /// when the simulator does not start: use ASSERT_NO_FATAL_FAILURE).
  void start(std::vector<std::string> simulatorOptions, bool paced = false,
             std::vector<std::string> loaderArguments = {},
             Keyboard keyboard = Keyboard::kTerminal);
  /// Waits for the connect screen and presses a key.
  ::testing::AssertionResult passConnectScreen();
  /// Waits for the model question and answers it with Enter.
  ::testing::AssertionResult answerModel(std::string_view answer = "1");
  /// Stops the simulator (SIGTERM unless it has ended by itself) and reads its whole log.
  SimLog finishedLog();
  std::string transferText() const { return readFile(dir.workFile("transfer.txt")); }
  std::string reportText() const { return readFile(dir.workFile("verif.tmp")); }
  /// The records of the transfer file the loader wrote.
  std::vector<TransferRecord> records() const { return transferRecords(transferText()); }

  TempDir dir;
  std::unique_ptr<TmpfsMount> mount;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<Loader> loader;
};

/// The model question's prompt as inputNumber shows it.
inline constexpr std::string_view kModelPrompt = "Please, input the choice number ? ";
inline constexpr std::string_view kQuitQuestion = " PRESS 'Q' TO QUIT, ANY OTHER KEY TO CONTINUE";

}  // namespace k731e2e
