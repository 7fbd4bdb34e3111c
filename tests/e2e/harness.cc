#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/os_wait.h"

namespace k731e2e {

namespace {

constexpr const char* kSampleListings[] = {"518244.txt", "518244B.txt", "2207K4.txt",
                                           "2207K4B.txt"};
/// How long the simulator may take to say its device, and to end after SIGTERM.
constexpr auto kSimulatorBound = 10s;
/// After the loader has ended: how long a late console byte is waited for. The kernel
/// hands a pty's bytes on within a millisecond or so, on a busy machine too; this is a
/// hundred times that.
constexpr auto kLateOutputGap = 100ms;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

int openOrFail(const std::string& path, int flags, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) fail("open " + path);
  return fd;
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

/// Waits in poll for the descriptors until the deadline; the number ready.
int waitForFds(std::vector<pollfd>& fds, SteadyTime deadline) {
  return k731::waitForEvents(fds, deadline);
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      std::vector<pollfd> out{{fd, POLLOUT, 0}};
      if (waitForFds(out, deadlineIn(5s)) == 0) throw std::runtime_error("write: no room for 5 s");
    } else {
      fail("write");
    }
  }
}

/// Everything readable now, without waiting; empty when nothing waits.
std::string readAvailable(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return bytes;  // EAGAIN, end of file or EIO: nothing more now
  }
}

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

/// The PC palette index of an ANSI colour 0 to 7 (blue and red change places).
int pcColour(int ansi) {
  constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPc[ansi & 7];
}

// Soak cycles start loaders and simulators from several threads.
std::atomic<int> loaderErrorFileNumber = 0;

}  // namespace

double secondsBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string loaderPath() { return K731_LOADER_PATH; }
std::string simulatorPath() { return K731_SIM_PATH; }
std::string examplesDirectory() { return K731_EXAMPLES_DIR; }

// ---------------------------------------------------------------------------------------
// Files

TempDir::TempDir() {
  char pattern[] = "/tmp/k731-e2e.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
  path_ = pattern;
  if (::mkdir(work().c_str(), 0755) != 0) fail("mkdir " + work());
}

TempDir::~TempDir() {
  // K731_E2E_KEEP=1 keeps the directory of a failed test for a look at its files.
  if (::testing::Test::HasFailure() && std::getenv("K731_E2E_KEEP") != nullptr) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::copyExamples() const {
  for (const char* name : kSampleListings) copyExample(name);
}

void TempDir::copyExample(std::string_view name) const {
  const std::string from = examplesDirectory() + "/" + std::string(name);
  const std::string content = readFile(from);
  if (content.empty()) throw std::runtime_error("cannot read " + from);
  writeFile(workFile(name), content);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  int fd = openOrFail(path, O_WRONLY | O_CREAT | O_TRUNC);
  writeAll(fd, bytes);
  closeQuietly(fd);
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::optional<std::vector<std::string>> crlfLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t end = text.find("\r\n", position);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(position, end - position);
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    lines.emplace_back(line);
    position = end + 2;
  }
  return lines;
}

::testing::AssertionResult unwrappedErrorLines(std::string_view errors, std::string& joined) {
  joined.clear();
  std::size_t position = 0;
  while (position < errors.size()) {
    const std::size_t end = errors.find('\n', position);
    if (end == std::string_view::npos) {
      return ::testing::AssertionFailure() << "no line end after: " << errors.substr(position);
    }
    std::string_view line = errors.substr(position, end - position);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a Windows program's text mode
    if (line.size() > 80) {
      return ::testing::AssertionFailure() << line.size() << " columns: " << line;
    }
    if (line.starts_with("    ") && !joined.empty()) {
      joined.back() = ' ';
      line.remove_prefix(4);
    }
    joined += std::string(line) + "\n";
    position = end + 1;
  }
  return ::testing::AssertionSuccess();
}

TmpfsMount::TmpfsMount(std::string directory, std::string options)
    : directory_(std::move(directory)), options_(std::move(options)) {
  if (::geteuid() != 0) {
    problem_ = "not root";
    return;
  }
  if (::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) != 0) {
    problem_ = std::string("mount: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  if (!mounted_) return;
  if (::umount2(directory_.c_str(), 0) != 0) ::umount2(directory_.c_str(), MNT_DETACH);
}

bool TmpfsMount::remountReadOnly() {
  return ::mount("tmpfs", directory_.c_str(), "tmpfs",
                 MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options_.c_str()) == 0;
}

// ---------------------------------------------------------------------------------------
// Processes

std::string describe(const ExitStatus& status) {
  std::ostringstream text;
  if (status.exited) {
    text << "exit status " << status.code;
  } else {
    text << "killed by signal " << status.signal;
  }
  text << " after " << status.wallSeconds << " s (cpu " << status.cpuSeconds << " s)";
  return text.str();
}

ChildProcess::ChildProcess(const ChildSetup& setup) {
  // Everything the child needs is made before fork: after it only plain system calls.
  std::vector<std::string> arguments = setup.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    const bool replaced =
        std::any_of(setup.environment.begin(), setup.environment.end(),
                    [&](const std::string& added) { return added.starts_with(name); });
    if (!replaced) environment.emplace_back(variable);
  }
  // Of two entries for one name, the later one.
  for (std::size_t i = 0; i < setup.environment.size(); ++i) {
    const std::string& added = setup.environment[i];
    const std::string_view name = std::string_view(added).substr(0, added.find('=') + 1);
    const bool overridden =
        std::any_of(setup.environment.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    setup.environment.end(),
                    [&](const std::string& later) { return later.starts_with(name); });
    if (!overridden) environment.push_back(added);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const int devNull = openOrFail("/dev/null", O_RDWR);
  const int input = setup.standardInput >= 0 ? setup.standardInput : devNull;
  const int output = setup.standardOutput >= 0 ? setup.standardOutput : devNull;
  const int error = setup.standardError >= 0 ? setup.standardError : devNull;
  const char* terminal =
      setup.controllingTerminal.empty() ? nullptr : setup.controllingTerminal.c_str();
  const char* directory = setup.workingDirectory.empty() ? nullptr : setup.workingDirectory.c_str();
  const bool withoutTerminal = setup.withoutTerminal;
  const std::optional<rlimit> fileSize =
      setup.fileSizeLimit ? std::optional<rlimit>(rlimit{*setup.fileSizeLimit, *setup.fileSizeLimit})
                          : std::nullopt;

  started_ = now();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ})
      ::signal(signalNumber, SIG_DFL);
    if (terminal != nullptr) {
      ::setsid();
      const int fd = ::open(terminal, O_RDWR);
      if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
      ::close(fd);
    } else if (withoutTerminal) {
      ::setsid();
    }
    if (fileSize && ::setrlimit(RLIMIT_FSIZE, &*fileSize) != 0) ::_exit(124);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devNull);
  leadsSession_ = terminal != nullptr || withoutTerminal;
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  if (!status_) kill();
  // Whatever the session leader started and left in its process group goes too.
  if (leadsSession_ && !processesInSession(pid_).empty()) ::kill(-pid_, SIGKILL);
  closeQuietly(pidFd_);
}

std::optional<ExitStatus> ChildProcess::reapIfEnded() {
  if (status_) return status_;
  int raw = 0;
  rusage usage{};
  const pid_t reaped = ::wait4(pid_, &raw, WNOHANG, &usage);
  if (reaped != pid_) return std::nullopt;
  ExitStatus status;
  status.exited = WIFEXITED(raw);
  status.code = status.exited ? WEXITSTATUS(raw) : -1;
  status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  status.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  status.wallSeconds = secondsBetween(started_, now());
  status_ = status;
  return status_;
}

bool ChildProcess::hasEnded() {
  if (status_) return true;
  if (pidFd_ < 0) return reapIfEnded().has_value();
  std::vector<pollfd> ended{{pidFd_, POLLIN, 0}};
  return waitForFds(ended, SteadyTime{}) > 0;
}

std::optional<ExitStatus> ChildProcess::waitExit(SteadyTime deadline) {
  for (;;) {
    if (auto status = reapIfEnded()) return status;
    if (now() >= deadline) return std::nullopt;
    // Without a pidfd (old kernels) the wait is sliced; with one it is a single poll.
    const SteadyTime until = pidFd_ >= 0 ? deadline : std::min(deadline, deadlineIn(20ms));
    std::vector<pollfd> ended;
    if (pidFd_ >= 0) ended.push_back({pidFd_, POLLIN, 0});
    waitForFds(ended, until);
  }
}

void ChildProcess::sendSignal(int signalNumber) {
  if (!status_) ::kill(pid_, signalNumber);
}

ExitStatus ChildProcess::kill() {
  if (status_) return *status_;
  ::kill(pid_, SIGKILL);
  if (leadsSession_) ::kill(-pid_, SIGKILL);
  int raw = 0;
  rusage usage{};
  while (::wait4(pid_, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  status.signal = SIGKILL;
  status.wallSeconds = secondsBetween(started_, now());
  status_ = status;
  return status;
}

double cpuSecondsOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: fields 3 to 13, then utime (14) and stime (15) in clock ticks.
  std::istringstream fields(stat.substr(close + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string readBytes(int fd, std::size_t count, SteadyTime deadline) {
  std::string bytes;
  while (bytes.size() < count) {
    std::vector<pollfd> in{{fd, POLLIN, 0}};
    if (waitForFds(in, deadline) == 0) break;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return bytes;
}

std::optional<FullOutputEnd> runWithFullOutput(const TempDir& dir,
                                               std::vector<std::string> arguments) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) return std::nullopt;
  static std::atomic<int> number{0};
  const std::string errorPath = dir.file("full-output-" + std::to_string(++number) + ".err");
  const int error = openOrFail(errorPath, O_WRONLY | O_CREAT | O_TRUNC);
  ChildSetup setup;
  setup.arguments = {loaderPath()};
  for (std::string& argument : arguments) setup.arguments.push_back(std::move(argument));
  setup.workingDirectory = dir.work();
  setup.standardOutput = full;
  setup.standardError = error;
  ChildProcess loader(setup);
  ::close(full);
  ::close(error);
  FullOutputEnd end;
  end.status = loader.waitExit(deadlineIn(kHangGuard));
  end.errorOutput = readFile(errorPath);
  return end;
}

std::vector<pid_t> processesInSession(pid_t sessionId) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string stat = readFile(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, parent, process group, session.
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, session = 0;
    if (fields >> state >> parent >> group >> session && session == sessionId && state != 'Z') {
      members.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
  }
  ::closedir(proc);
  return members;
}

// ---------------------------------------------------------------------------------------
// The operator's screen

Screen::Screen() { clearAll(); }

void Screen::feed(std::string_view bytes) {
  for (unsigned char byte : bytes) {
    if (state_ != State::kText) {
      escapeByte(byte);
      continue;
    }
    if (continuationBytes_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (--continuationBytes_ == 0) print(codePoint_);
        continue;
      }
      continuationBytes_ = 0;
      print(U'\uFFFD');
    }
    if (byte == 0x1B) {
      state_ = State::kEscape;
    } else if (byte < 0x20 || byte == 0x7F) {
      control(byte);
    } else if (byte < 0x80) {
      print(byte);
    } else if ((byte & 0xE0) == 0xC0) {
      codePoint_ = byte & 0x1F;
      continuationBytes_ = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      codePoint_ = byte & 0x0F;
      continuationBytes_ = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      codePoint_ = byte & 0x07;
      continuationBytes_ = 3;
    } else {
      print(U'\uFFFD');
    }
  }
}

void Screen::escapeByte(unsigned char byte) {
  if (state_ == State::kEscape) {
    if (byte == '[') {
      state_ = State::kSequence;
      sequence_.clear();
    } else {
      state_ = State::kText;  // a two-byte escape: nothing the loader relies on
    }
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    sequence_ += static_cast<char>(byte);
  } else if (byte >= 0x40 && byte <= 0x7E) {
    state_ = State::kText;
    finishSequence(byte);
  } else {
    state_ = State::kText;  // broken sequence
  }
}

void Screen::finishSequence(unsigned char final) {
  const bool isPrivate = !sequence_.empty() && sequence_[0] == '?';
  std::vector<int> parameters;
  std::istringstream fields(isPrivate ? sequence_.substr(1) : sequence_);
  std::string field;
  while (std::getline(fields, field, ';'))
    parameters.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
  auto parameter = [&](std::size_t index, int fallback) {
    return index < parameters.size() && parameters[index] != 0 ? parameters[index] : fallback;
  };
  if (isPrivate) {
    if ((final == 'h' || final == 'l') && parameter(0, 0) == 25) cursorVisible_ = final == 'h';
    return;
  }
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(parameter(0, 1), 1, kRows);
      column_ = std::clamp(parameter(1, 1), 1, kColumns);
      wrapPending_ = false;
      break;
    case 'A':
      row_ = std::max(1, row_ - parameter(0, 1));
      wrapPending_ = false;
      break;
    case 'B':
      row_ = std::min(kRows, row_ + parameter(0, 1));
      wrapPending_ = false;
      break;
    case 'C':
      column_ = std::min(kColumns, column_ + parameter(0, 1));
      wrapPending_ = false;
      break;
    case 'D':
      column_ = std::max(1, column_ - parameter(0, 1));
      wrapPending_ = false;
      break;
    case 'J':
      if (parameter(0, 0) == 2 || parameter(0, 0) == 3) {
        clearAll();
      } else if (parameter(0, 0) == 0) {
        for (int column = column_; column <= kColumns; ++column)
          cells_[row_ - 1][column - 1] = ScreenCell{U' ', foreground_, background_};
        for (int row = row_ + 1; row <= kRows; ++row)
          cells_[row - 1].fill(ScreenCell{U' ', foreground_, background_});
      }
      break;
    case 'K': {
      const int mode = parameter(0, 0);
      const int from = mode == 0 ? column_ : 1;
      const int to = mode == 1 ? column_ : kColumns;
      for (int column = from; column <= to; ++column)
        cells_[row_ - 1][column - 1] = ScreenCell{U' ', foreground_, background_};
      break;
    }
    case 'm': selectGraphics(parameters); break;
    default: break;
  }
}

void Screen::selectGraphics(const std::vector<int>& parameters) {
  if (parameters.empty()) {
    foreground_ = 7;
    background_ = 0;
    return;
  }
  for (int code : parameters) {
    if (code == 0) {
      foreground_ = 7;
      background_ = 0;
    } else if (code >= 30 && code <= 37) {
      foreground_ = pcColour(code - 30);
    } else if (code == 39) {
      foreground_ = 7;
    } else if (code >= 40 && code <= 47) {
      background_ = pcColour(code - 40);
    } else if (code == 49) {
      background_ = 0;
    } else if (code >= 90 && code <= 97) {
      foreground_ = 8 + pcColour(code - 90);
    } else if (code >= 100 && code <= 107) {
      background_ = pcColour(code - 100);
    }
  }
}

void Screen::print(char32_t glyph) {
  if (wrapPending_) {
    column_ = 1;
    lineFeed();
    wrapPending_ = false;
  }
  cells_[row_ - 1][column_ - 1] = ScreenCell{glyph, foreground_, background_};
  if (column_ == kColumns) {
    wrapPending_ = true;
  } else {
    ++column_;
  }
}

void Screen::control(unsigned char byte) {
  switch (byte) {
    case '\r':
      column_ = 1;
      wrapPending_ = false;
      break;
    case '\n':
      lineFeed();
      wrapPending_ = false;
      break;
    case '\b':
      if (column_ > 1) --column_;
      wrapPending_ = false;
      break;
    case '\a': ++bells_; break;
    case '\t': column_ = std::min(kColumns, (column_ - 1) / 8 * 8 + 9); break;
    default: break;
  }
}

void Screen::lineFeed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  std::copy(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_[kRows - 1].fill(ScreenCell{U' ', foreground_, background_});
}

void Screen::clearAll() {
  for (auto& row : cells_) row.fill(ScreenCell{U' ', foreground_, background_});
}

const ScreenCell& Screen::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns)
    throw std::out_of_range("Screen::cell");
  return cells_[row - 1][column - 1];
}

std::string Screen::textAt(int row, int column, int length) const {
  std::string text;
  for (int c = column; c < column + length && c <= kColumns; ++c)
    appendUtf8(text, cell(row, c).glyph);
  return text;
}

std::string Screen::rowText(int row) const { return textAt(row, 1, kColumns); }

std::optional<std::pair<int, int>> Screen::find(std::string_view text) const {
  for (int row = 1; row <= kRows; ++row) {
    const std::string line = rowText(row);
    const std::size_t at = line.find(text);
    if (at == std::string::npos) continue;
    // The column counts cells: one per UTF-8 lead byte before the match.
    int column = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    }
    return std::pair{row, column};
  }
  return std::nullopt;
}

std::string Screen::dump() const {
  std::ostringstream text;
  for (int row = 1; row <= kRows; ++row) {
    char number[8];
    std::snprintf(number, sizeof number, "%2d|", row);
    text << number << rowText(row) << "|\n";
  }
  return text.str();
}

// ---------------------------------------------------------------------------------------
// The simulated controller

SimLog SimLog::parse(std::string_view text) {
  SimLog log;
  std::istringstream lines{std::string(text)};
  std::string line;
  bool inSummary = false;
  while (std::getline(lines, line)) {
    if (line.rfind("summary ", 0) == 0) {
      inSummary = true;
      std::istringstream pairs(line.substr(8));
      std::string pair;
      while (pairs >> pair) {
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
          log.summary[pair.substr(0, equals)] = pair.substr(equals + 1);
      }
    } else if (inSummary && line.rfind("request ", 0) == 0) {
      const std::size_t equals = line.rfind('=');
      if (equals != std::string::npos)
        log.requests[line.substr(8, equals - 8)] = std::atol(line.c_str() + equals + 1);
    } else if (inSummary && line.rfind("memory ", 0) == 0) {
      unsigned address = 0, content = 0;
      if (std::sscanf(line.c_str(), "memory %x=%x", &address, &content) == 2)
        log.memory[address] = content;
    } else if (inSummary && line.rfind("faults ", 0) == 0) {
      std::istringstream pairs(line.substr(7));
      std::string pair;
      while (pairs >> pair) {
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
          log.faults[pair.substr(0, equals)] = std::atol(pair.c_str() + equals + 1);
      }
    } else if (inSummary && line.rfind("wrong-cell ", 0) == 0) {
      unsigned address = 0, content = 0;
      if (std::sscanf(line.c_str(), "wrong-cell %x=%x", &address, &content) == 2)
        log.wrongCells[address] = content;
    } else if (inSummary && line.rfind("unreadable ", 0) == 0) {
      log.unreadable.insert(static_cast<unsigned>(std::strtoul(line.c_str() + 11, nullptr, 16)));
    } else if (inSummary && line == "end of summary") {
      log.complete = true;
    } else if (!inSummary && !line.empty()) {
      Entry entry;
      char kind = 0;
      int consumed = 0;
      if (std::sscanf(line.c_str(), "%lf %c %n", &entry.seconds, &kind, &consumed) < 2) continue;
      entry.kind = kind;
      const std::string rest = line.substr(static_cast<std::size_t>(consumed));
      if (kind == '#') {
        entry.note = rest;
      } else {
        entry.byte = static_cast<unsigned char>(std::strtoul(rest.c_str(), nullptr, 16));
      }
      log.entries.push_back(std::move(entry));
    }
  }
  return log;
}

long SimLog::count(const std::string& key) const {
  const auto found = summary.find(key);
  return found == summary.end() ? -1 : std::atol(found->second.c_str());
}

double SimLog::seconds(const std::string& key) const {
  const auto found = summary.find(key);
  return found == summary.end() ? -1 : std::atof(found->second.c_str());
}

std::string SimLog::bytesFromLoader() const {
  std::string bytes;
  for (const Entry& entry : entries) {
    if (entry.kind == '<') bytes += static_cast<char>(entry.byte);
  }
  return bytes;
}

std::vector<std::string> SimLog::notes(std::string_view prefix) const {
  std::vector<std::string> found;
  for (const Entry& entry : entries) {
    if (entry.kind == '#' && entry.note.rfind(prefix, 0) == 0) found.push_back(entry.note);
  }
  return found;
}

Simulator::Simulator(const TempDir& dir, std::vector<std::string> options, bool paced) {
  static std::atomic<int> counter = 0;
  const int number = ++counter;
  logPath_ = dir.file("sim-" + std::to_string(number) + ".log");
  errorPath_ = dir.file("sim-" + std::to_string(number) + ".err");
  ChildSetup setup;
  setup.arguments = {simulatorPath(), "--log", logPath_};
  if (!paced) setup.arguments.push_back("--no-pacing");
  for (std::string& option : options) setup.arguments.push_back(std::move(option));
  setup.workingDirectory = dir.path();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe2");
  int error = openOrFail(errorPath_, O_WRONLY | O_CREAT | O_TRUNC);
  setup.standardOutput = out[1];
  setup.standardError = error;
  process_ = std::make_unique<ChildProcess>(setup);
  ::close(out[1]);
  closeQuietly(error);

  // The first line of standard output names the slave device.
  setNonBlocking(out[0]);
  std::string said;
  const SteadyTime deadline = deadlineIn(kSimulatorBound);
  while (said.find('\n') == std::string::npos && now() < deadline) {
    std::vector<pollfd> in{{out[0], POLLIN, 0}};
    if (waitForFds(in, deadline) == 0) break;
    const std::string bytes = readAvailable(out[0]);
    if (bytes.empty() && (in[0].revents & POLLHUP)) break;
    said += bytes;
  }
  ::close(out[0]);
  if (said.find('\n') != std::string::npos) device_ = said.substr(0, said.find('\n'));
}

Simulator::~Simulator() = default;

std::string Simulator::errorOutput() const { return readFile(errorPath_); }

void Simulator::stop() {
  if (process_->hasEnded()) {
    process_->waitExit(SteadyTime{});
    return;
  }
  process_->sendSignal(SIGTERM);
  if (!process_->waitExit(deadlineIn(kSimulatorBound))) process_->kill();
}

SimLog Simulator::log() const { return SimLog::parse(readFile(logPath_)); }

// ---------------------------------------------------------------------------------------
// The loader with its console

Loader::Loader(const TempDir& dir, std::vector<std::string> arguments, Keyboard keyboard,
               std::vector<std::string> environment, ConsoleSize size, int standardOutput,
               std::optional<std::uint64_t> fileSizeLimit)
    : keyboard_(keyboard), standardOutput_(standardOutput), fileSizeLimit_(fileSizeLimit) {
  console_.resize(size.columns, size.rows);
  errorPath_ = dir.file("loader-" + std::to_string(++loaderErrorFileNumber) + ".err");
  if (drivesWindowsProgram()) {
    WindowsCommand command = windowsCommand(std::move(arguments));
    portGiven_ = command.portGiven;
    start(command.program, std::move(command.arguments), dir.work(), std::move(environment));
    return;
  }
  portGiven_ = portOption(arguments);
  start(loaderPath(), std::move(arguments), dir.work(), std::move(environment));
}

Loader::Loader(const TempDir& dir, std::string program, std::vector<std::string> arguments,
               std::string workingDirectory, Keyboard keyboard)
    : keyboard_(keyboard) {
  errorPath_ = dir.file("program-" + std::to_string(++loaderErrorFileNumber) + ".err");
  start(program, std::move(arguments), workingDirectory);
}

void Loader::start(const std::string& program, std::vector<std::string> arguments,
                   const std::string& workingDirectory, std::vector<std::string> environment) {
  for (const char* text : {"- Verify OK", "- Verify Failed", "CONTROLLER DOES NOT RESPOND",
                           "   Errore ", "PARAMETER LISTING NOT RECOGNIZED"}) {
    watchFor(text);
  }
  modesAtStart_ = console_.modes();
  ChildSetup setup;
  setup.arguments = {program};
  for (std::string& argument : arguments) setup.arguments.push_back(std::move(argument));
  setup.workingDirectory = workingDirectory;
  setup.controllingTerminal = console_.slavePath();
  // The screens as on an operator's terminal whatever the test's own environment holds
  // (a CI runner without TERM, a developer's NO_COLOR or K731_PORT); a test's own
  // entries come after these and win.
  setup.environment = {"TERM=xterm", "NO_COLOR=", "K731_PORT="};
  for (std::string& entry : environment) setup.environment.push_back(std::move(entry));
  setup.standardOutput = standardOutput_ >= 0 ? standardOutput_ : console_.slave();
  setup.fileSizeLimit = fileSizeLimit_;
  int keyboardEnd = -1;
  if (keyboard_ == Keyboard::kPipe) {
    int keys[2];
    if (::pipe2(keys, O_CLOEXEC) != 0) fail("pipe2");
    keyboardEnd = keys[0];
    keyboardPipe_ = keys[1];
    setup.standardInput = keyboardEnd;
  } else {
    setup.standardInput = console_.slave();
  }
  int error = openOrFail(errorPath_, O_WRONLY | O_CREAT | O_TRUNC);
  setup.standardError = error;
  started_ = now();
  process_ = std::make_unique<ChildProcess>(setup);
  closeQuietly(error);
  closeQuietly(keyboardEnd);
}

::testing::AssertionResult Loader::shows(std::string_view text, Duration bound) {
  return waitFor([&](const Screen& screen) { return screen.contains(text); },
                 "\"" + std::string(text) + "\"", bound);
}

bool Loader::watchUntil(SteadyTime deadline) {
  while (now() < deadline) {
    if (!readConsole(deadline)) return false;
  }
  return true;
}

void Loader::type(std::string_view keys) {
  writeAll(keyboard_ == Keyboard::kPipe ? keyboardPipe_ : console_.master(), keys);
}

void Loader::closeKeyboard() { closeQuietly(keyboardPipe_); }

bool Loader::readConsole(SteadyTime deadline) {
  std::vector<pollfd> fds{{console_.master(), POLLIN, 0}};
  if (process_->endedFd() >= 0) fds.push_back({process_->endedFd(), POLLIN, 0});
  const bool ended = process_->hasEnded();
  const SteadyTime until = ended ? deadlineIn(kLateOutputGap) : deadline;
  if (waitForFds(fds, until) == 0) return !ended;
  if (fds[0].revents & POLLIN) {
    take(readAvailable(console_.master()));
    return true;
  }
  if (!ended) return true;  // it has just ended: look once more for its last bytes
  return false;
}

namespace {

/// True when `piece`, which begins with at most one escape sequence, also has text after it.
bool drawsText(std::string_view piece) {
  if (piece.empty() || piece[0] != '\x1b') return !piece.empty();
  if (piece.size() < 2 || piece[1] != '[') return piece.size() > 2;
  for (std::size_t i = 2; i < piece.size(); ++i) {
    if (piece[i] >= 0x40 && piece[i] <= 0x7E) return i + 1 < piece.size();
  }
  return false;
}

}  // namespace

// Two screens the loader shows one after the other can arrive in one read, the second
// drawn over the first. A watched text is looked for after every run of text between
// escape sequences, so a text that stood on the screen is seen however the reads fall.
void Loader::take(std::string_view bytes) {
  if (bytes.empty()) return;
  output_ += bytes;
  const auto unseen = [this] {
    return std::any_of(watched_.begin(), watched_.end(), [](const auto& w) { return !w.second; });
  };
  while (!bytes.empty()) {
    const std::size_t next = unseen() ? bytes.find('\x1b', 1) : std::string_view::npos;
    const std::size_t length = next == std::string_view::npos ? bytes.size() : next;
    const std::string_view piece = bytes.substr(0, length);
    screen_.feed(piece);
    bytes.remove_prefix(length);
    if (!drawsText(piece) && !bytes.empty()) continue;
    for (auto& [text, seen] : watched_) {
      if (seen || !screen_.contains(text)) continue;
      seen = true;
      seenAt_[text] = now();
    }
  }
}

bool Loader::everShown(std::string_view text) const {
  const auto found = watched_.find(std::string(text));
  if (found == watched_.end()) {
    ADD_FAILURE() << "not watched: " << text;
    return false;
  }
  return found->second;
}

std::optional<SteadyTime> Loader::firstSeen(const std::string& text) const {
  const auto found = seenAt_.find(text);
  if (found == seenAt_.end()) return std::nullopt;
  return found->second;
}

std::optional<ExitStatus> Loader::waitExit(Duration bound) {
  const SteadyTime deadline = deadlineIn(bound);
  while (now() < deadline && readConsole(deadline)) {
  }
  return process_->waitExit(deadline);
}

::testing::AssertionResult Loader::exitsWith(int code, Duration bound) {
  const std::optional<ExitStatus> status = waitExit(bound);
  if (!status) {
    return ::testing::AssertionFailure()
           << "still running after " << std::chrono::duration<double>(bound).count()
           << " s; the screen:\n"
           << screen_.dump();
  }
  if (!status->exited || status->code != code) {
    return ::testing::AssertionFailure()
           << "expected exit status " << code << ", got " << describe(*status) << "; the screen:\n"
           << screen_.dump() << "standard error: " << errorOutput();
  }
  return ::testing::AssertionSuccess();
}

// The Windows program ends its lines on standard error with CR LF, as Windows programs
// do; the texts compared are the words.
std::string Loader::errorOutput() const {
  std::string said = readFile(errorPath_);
  if (!drivesWindowsProgram()) return said;
  std::string lines;
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (!(said[i] == '\r' && i + 1 < said.size() && said[i + 1] == '\n')) lines += said[i];
  }
  return lines;
}

::testing::AssertionResult printedLines(const Loader& program, const std::string& expected) {
  if (!drivesWindowsProgram()) {
    if (program.output() == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "printed\n" << program.output() << "not\n" << expected;
  }
  std::string shown;
  for (int row = 1; row <= Screen::kRows; ++row) shown += program.screen().rowText(row);
  std::size_t at = 0;
  for (std::size_t begin = 0; begin < expected.size();) {
    std::size_t end = expected.find("\r\n", begin);
    if (end == std::string::npos) end = expected.size();
    const std::string line = expected.substr(begin, end - begin);
    begin = end + 2;
    if (line.empty()) continue;
    at = shown.find(line, at);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "the console does not show, in order, \"" << line
                                           << "\":\n" << program.screen().dump();
    }
    at += line.size();
  }
  return ::testing::AssertionSuccess();
}

// Windows has no SIGTERM: a run is ended from outside there by Ctrl-C on its console.
int Loader::endFromOutside() {
  if (drivesWindowsProgram()) {
    pressCtrlC();
    return 128 + SIGINT;
  }
  sendSignal(SIGTERM);
  return 128 + SIGTERM;
}

// ---------------------------------------------------------------------------------------
// Listings, the transfer file and the report

unsigned startAddress(std::string_view headerItem) {
  const std::string text(headerItem);
  long value = 0;
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
    value = std::strtol(text.c_str() + 2, nullptr, 16);
  } else {
    value = std::strtol(text.c_str(), nullptr, 10);
  }
  return static_cast<unsigned>(value) & 0xFFFF;
}

std::vector<TransferRecord> transferRecords(std::string_view transferText) {
  std::vector<TransferRecord> records;
  const auto lines = crlfLines(transferText);
  if (!lines || lines->empty()) return records;
  unsigned address = startAddress((*lines)[0]);
  for (std::size_t i = 1; i < lines->size(); ++i) {
    const std::string& line = (*lines)[i];
    const std::size_t first = line.find(',');
    const std::size_t second = line.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos) break;
    TransferRecord record;
    record.number = static_cast<int>(i);
    record.size = std::atoi(line.substr(0, first).c_str());
    record.name = line.substr(first + 1, second - first - 1);
    record.value = line.substr(second + 1);
    record.address = address;
    address = (address + static_cast<unsigned>(record.size)) & 0xFFFF;
    records.push_back(record);
  }
  return records;
}

std::vector<TransferRecord> sampleRecords(std::string_view listingName) {
  std::vector<TransferRecord> records =
      transferRecords(readFile(examplesDirectory() + "/" + std::string(listingName)));
  if (records.size() > 154) records.resize(154);
  return records;
}

long totalBytes(const std::vector<TransferRecord>& records) {
  long bytes = 0;
  for (const TransferRecord& record : records) bytes += record.size;
  return bytes;
}

std::vector<std::string> listingLines(std::string_view listingText) {
  std::vector<std::string> lines = crlfLines(listingText).value_or(std::vector<std::string>{});
  if (lines.size() > 155) lines.resize(155);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

std::vector<std::uint8_t> valueBytes(const TransferRecord& record) {
  const auto pattern =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(std::stoll(record.value)));
  std::vector<std::uint8_t> all = {
      static_cast<std::uint8_t>(pattern >> 24), static_cast<std::uint8_t>(pattern >> 16),
      static_cast<std::uint8_t>(pattern >> 8), static_cast<std::uint8_t>(pattern)};
  return std::vector<std::uint8_t>(all.end() - record.size, all.end());
}

std::map<unsigned, unsigned> memoryOf(const std::string& listing) {
  std::map<unsigned, unsigned> memory;
  for (const TransferRecord& record : transferRecords(listing)) {
    const std::vector<std::uint8_t> bytes = valueBytes(record);
    for (std::size_t i = 0; i < bytes.size(); ++i) memory[record.address + i] = bytes[i];
  }
  return memory;
}

std::string readBackText(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  if (bytes.size() == 4) return std::to_string(static_cast<std::int32_t>(value));
  return std::to_string(value);
}

std::string wordText(unsigned char high, unsigned char low) {
  return std::to_string(256u * high + low);
}

std::string expectedTransfer(std::string_view listingName, const IdentityTexts& identity) {
  const std::string listing = readFile(examplesDirectory() + "/" + std::string(listingName));
  const std::vector<std::string> lines = listingLines(listing);
  std::map<std::size_t, std::string> substituted = {
      {2, std::to_string(std::stoul(identity.crc, nullptr, 16))},
      {146, identity.ve},
      {147, identity.vref}};
  for (std::size_t word = 0; word < 5; ++word) {
    substituted[20 + word] = wordText(static_cast<unsigned char>(identity.serial[2 * word]),
                                      static_cast<unsigned char>(identity.serial[2 * word + 1]));
    substituted[25 + word] =
        wordText(static_cast<unsigned char>(identity.modification[2 * word]),
                 static_cast<unsigned char>(identity.modification[2 * word + 1]));
  }
  std::string text = listing.substr(0, listing.find("\r\n") + 2);
  for (std::size_t k = 1; k <= lines.size(); ++k) {
    std::string line = lines[k - 1];
    if (const auto found = substituted.find(k); found != substituted.end()) {
      line = line.substr(0, line.find(',', line.find(',') + 1) + 1) + found->second;
    }
    text += line + "\r\n";
  }
  return text;
}

std::string reportHeader(std::string_view lastLoadedName) {
  return "Esito comparazione : ----- File: " + std::string(lastLoadedName) +
         " con Convertitore ----------";
}

std::string differenceLine(std::string_view name, std::string_view expected,
                           std::string_view readBack) {
  std::string line = "   " + std::string(name);
  if (line.size() < 40) line.resize(40, ' ');
  line += " " + std::string(expected);
  if (line.size() < 48) line.resize(48, ' ');
  return line + " --      " + std::string(readBack);
}

std::string countLine(int differences) {
  return std::string(25, ' ') + "Riscontrate " + std::to_string(differences) + "  differenze";
}

::testing::AssertionResult showsErrorBox(const Screen& screen, int number,
                                         std::string_view description) {
  const std::string numberRow = "   Errore  " + std::to_string(number) + " descrizione:";
  const std::string prompt = "  Press a key to continue ";
  auto failure = [&](const std::string& what) {
    return ::testing::AssertionFailure() << what << "; the screen:\n" << screen.dump();
  };
  if (screen.textAt(12, 25, static_cast<int>(numberRow.size())) != numberRow)
    return failure("row 12 from column 25 is not \"" + numberRow + "\"");
  if (screen.textAt(14, 25, static_cast<int>(description.size())) != description)
    return failure("row 14 from column 25 is not \"" + std::string(description) + "\"");
  if (screen.textAt(16, 25, static_cast<int>(prompt.size())) != prompt)
    return failure("row 16 from column 25 is not the key prompt");
  for (int row = 11; row <= 17; ++row) {
    for (int column = 20; column <= 59; ++column) {
      const ScreenCell& cell = screen.cell(row, column);
      if (cell.foreground != 15 || cell.background != 4) {
        return failure("cell " + std::to_string(row) + "," + std::to_string(column) +
                       " is not bright white on red");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForErrorBox(Loader& loader, int number, std::string_view description,
                                           Duration bound) {
  if (auto drawn = loader.shows("  Press a key to continue ", bound); !drawn) return drawn;
  return showsErrorBox(loader.screen(), number, description);
}

::testing::AssertionResult showsConnectScreen(const Screen& screen) {
  const std::pair<int, std::string> lines[] = {
      {4, "Please connect the controller to the COM1, switch on the controller;"},
      {5, "the controller Status must be 'Stop' to load file parameter. "},
      {6, "Then press any key to continue"},
  };
  const std::string title = "- K731 Parameter Loader -";
  if (screen.textAt(1, 23, static_cast<int>(title.size())) != title)
    return ::testing::AssertionFailure() << "no title at row 1, column 23:\n" << screen.dump();
  for (const auto& [row, text] : lines) {
    if (screen.textAt(row, 1, static_cast<int>(text.size())) != text)
      return ::testing::AssertionFailure() << "row " << row << " is not \"" << text << "\":\n"
                                           << screen.dump();
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------
// The usual test

void SimulatedControllerTest::start(std::vector<std::string> simulatorOptions, bool paced,
                                    std::vector<std::string> loaderArguments, Keyboard keyboard) {
  sim = std::make_unique<Simulator>(dir, std::move(simulatorOptions), paced);
  ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
  std::vector<std::string> arguments = {"--port", sim->device()};
  for (std::string& argument : loaderArguments) arguments.push_back(std::move(argument));
  loader = std::make_unique<Loader>(dir, std::move(arguments), keyboard);
}

::testing::AssertionResult SimulatedControllerTest::passConnectScreen() {
  if (auto shown = loader->shows("Then press any key to continue"); !shown) return shown;
  if (auto connect = showsConnectScreen(loader->screen()); !connect) return connect;
  loader->type("x");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SimulatedControllerTest::answerModel(std::string_view answer) {
  if (auto shown = loader->shows(kModelPrompt); !shown) return shown;
  loader->type(std::string(answer) + "\r");
  return ::testing::AssertionSuccess();
}

SimLog SimulatedControllerTest::finishedLog() {
  sim->stop();
  return sim->log();
}

}  // namespace k731e2e
