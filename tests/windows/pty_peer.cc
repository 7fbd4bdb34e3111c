// pty_peer: the Linux side of the Windows probes. It creates a pseudo-terminal, runs a
// command with the slave's path in place of every "{pty}", and plays the far end:
//
//   pty_peer serial [--log FILE] -- COMMAND...   the slave stands for a COM port (the command
//       is the wrapper with --com1 {pty}); every lowercase letter that arrives is answered
//       with its uppercase letter, so a reply can only come from this peer, never from an
//       echo of the line discipline; other bytes are logged, not answered.
//   pty_peer console [--log FILE] -- COMMAND...  the slave is the command's console (its
//       controlling terminal, 80x25); once the screen shows "READY" the peer types the key
//       script below, one key every 150 ms.
//
// Built for the build machine (not cross-built): it is the only part of these tests that
// runs outside wine. Exit status: the command's, 124 when it did not end within 60 s.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kRunLimit{60000};
constexpr milliseconds kKeyInterval{150};

// 'a', Enter, cursor up, F1, Home, Delete, then Ctrl-C.
const std::vector<std::string_view> kKeyScript = {"a", "\r", "\x1b[A", "\x1bOP", "\x1b[H", "\x1b[3~", "\x03"};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "pty_peer: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

struct Pty {
  int master = -1;
  std::string slave_path;
};

Pty open_pty() {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) die("posix_openpt");
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) die("grantpt/unlockpt");
  const char* name = ptsname(pty.master);
  if (name == nullptr) die("ptsname");
  pty.slave_path = name;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (ioctl(pty.master, TIOCSWINSZ, &size) != 0) die("TIOCSWINSZ");
  return pty;
}

std::string describe_termios(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return "tcgetattr failed";
  char text[160];
  std::snprintf(text, sizeof text, "speed %u, ICANON %s, ECHO %s, ISIG %s, OPOST %s, ICRNL %s, CS8 %s, PARENB %s, CRTSCTS %s",
                static_cast<unsigned>(cfgetospeed(&t)), (t.c_lflag & ICANON) ? "on" : "off",
                (t.c_lflag & ECHO) ? "on" : "off", (t.c_lflag & ISIG) ? "on" : "off",
                (t.c_oflag & OPOST) ? "on" : "off", (t.c_iflag & ICRNL) ? "on" : "off",
                ((t.c_cflag & CSIZE) == CS8) ? "yes" : "no", (t.c_cflag & PARENB) ? "on" : "off",
                (t.c_cflag & CRTSCTS) ? "on" : "off");
  return text;
}

pid_t start_command(std::vector<std::string> words, const Pty& pty, bool as_console) {
  for (auto& word : words) {
    for (auto at = word.find("{pty}"); at != std::string::npos; at = word.find("{pty}", at + pty.slave_path.size())) {
      word.replace(at, 5, pty.slave_path);
    }
  }
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid > 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (as_console) {
    setsid();
    const int slave = open(pty.slave_path.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) die("open slave");
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  die("exec");
}

class Peer {
 public:
  Peer(bool console, FILE* log) : console_(console), log_(log) {}

  // What arrived from the slave side; returns the bytes to send back.
  std::string on_bytes(std::string_view bytes, int slave_fd) {
    std::fwrite(bytes.data(), 1, bytes.size(), log_);
    std::fflush(log_);
    if (console_) {
      screen_.append(bytes);
      if (!ready_ && screen_.find("READY") != std::string::npos) {
        ready_ = true;
        next_key_at_ = Clock::now() + kKeyInterval;
      }
      return {};
    }
    if (!termios_reported_) {
      termios_reported_ = true;
      std::fprintf(stderr, "pty_peer: slave settings at the first byte: %s\n", describe_termios(slave_fd).c_str());
    }
    std::string reply;
    for (char c : bytes) {
      if (c >= 'a' && c <= 'z') reply.push_back(static_cast<char>(c - 'a' + 'A'));
    }
    return reply;
  }

  // The next key of the script when its time has come.
  std::string due_key(Clock::time_point now) {
    if (!ready_ || next_key_ >= kKeyScript.size() || now < next_key_at_) return {};
    next_key_at_ = now + kKeyInterval;
    return std::string(kKeyScript[next_key_++]);
  }

  int poll_timeout_ms(Clock::time_point now, Clock::time_point end) const {
    auto until = end;
    if (ready_ && next_key_ < kKeyScript.size() && next_key_at_ < until) until = next_key_at_;
    const auto left = std::chrono::duration_cast<milliseconds>(until - now).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
  }

 private:
  bool console_;
  FILE* log_;
  std::string screen_;
  bool ready_ = false;
  bool termios_reported_ = false;
  size_t next_key_ = 0;
  Clock::time_point next_key_at_{};
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die("write to master");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

int run(bool console, FILE* log, const std::vector<std::string>& command) {
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  const int child_events = signalfd(-1, &child_signal, SFD_CLOEXEC);
  if (child_events < 0) die("signalfd");

  const Pty pty = open_pty();
  // Held open so the master never reads a hang-up while the command has no slave open.
  const int slave_keeper = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_keeper < 0) die("open slave");
  std::fprintf(stderr, "pty_peer: %s\n", pty.slave_path.c_str());
  const pid_t child = start_command(command, pty, console);

  Peer peer(console, log);
  const auto end = Clock::now() + kRunLimit;
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      std::fprintf(stderr, "pty_peer: the command did not end within %lld ms\n",
                   static_cast<long long>(kRunLimit.count()));
      return 124;
    }
    write_all(pty.master, peer.due_key(now));
    pollfd fds[2] = {{pty.master, POLLIN, 0}, {child_events, POLLIN, 0}};
    if (poll(fds, 2, peer.poll_timeout_ms(now, end)) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (fds[0].revents & POLLIN) {
      char buffer[4096];
      const ssize_t n = read(pty.master, buffer, sizeof buffer);
      if (n > 0) write_all(pty.master, peer.on_bytes({buffer, static_cast<size_t>(n)}, slave_keeper));
    }
    int status = 0;
    if ((fds[1].revents & POLLIN) && waitpid(child, &status, WNOHANG) == child) return exit_status_of(status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pty_peer serial|console [--log FILE] -- COMMAND...\n");
    return 125;
  }
  const std::string_view mode = argv[1];
  FILE* log = stdout;
  int i = 2;
  if (std::string_view(argv[i]) == "--log" && i + 1 < argc) {
    log = std::fopen(argv[i + 1], "wb");
    if (log == nullptr) die("open log");
    i += 2;
  }
  if (i >= argc || std::string_view(argv[i]) != "--") {
    std::fprintf(stderr, "pty_peer: expected -- before the command\n");
    return 125;
  }
  const std::vector<std::string> command(argv + i + 1, argv + argc);
  if (command.empty() || (mode != "serial" && mode != "console")) {
    std::fprintf(stderr, "pty_peer: need a mode (serial or console) and a command\n");
    return 125;
  }
  return run(mode == "console", log, command);
}
