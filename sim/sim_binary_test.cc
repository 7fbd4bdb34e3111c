// Runs the real k731-sim program on its pseudo-terminal, as the loader meets it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 5s;  // bound of every wait on the simulator

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

/// The simulator as a child process; killed in every case when the test ends.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv{const_cast<char*>(K731_SIM_PATH)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(K731_SIM_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  /// The first line of standard output, without its line end; empty on timeout.
  std::string firstLine() {
    std::string line;
    const auto deadline = Clock::now() + kPatience;
    char c = 0;
    while (line.find('\n') == std::string::npos) {
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, millisecondsUntil(deadline)) <= 0) return "";
      if (::read(stdout_, &c, 1) != 1) return "";
      line += c;
    }
    line.pop_back();
    return line;
  }

  /// Waits for the end of the program (its standard output closing) for at most
  /// `patience`; gives its exit status, or -1 while it still runs.
  int waitForExit(std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    char buffer[256];
    for (;;) {
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, millisecondsUntil(deadline)) <= 0) return -1;
      if (::read(stdout_, buffer, sizeof buffer) <= 0) break;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void signal(int number) { ::kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

/// The loader's end of the line: the slave device in raw mode.
class Port {
 public:
  explicit Port(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &settings) == 0) {
      ::cfmakeraw(&settings);
      ::tcsetattr(fd_, TCSANOW, &settings);
    }
  }
  ~Port() { close(); }
  bool isOpen() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd_, bytes.data(), bytes.size()));
  }
  /// Exactly `count` bytes, or fewer when they do not come within the patience.
  std::string receive(std::size_t count) {
    std::string bytes;
    const auto deadline = Clock::now() + kPatience;
    while (bytes.size() < count) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, millisecondsUntil(deadline)) <= 0 || (fd.revents & POLLIN) == 0) break;
      char buffer[64];
      const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  /// True when the line reports a hang-up within the patience.
  bool seesHangup() {
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) > 0 &&
           (fd.revents & POLLHUP) != 0;
  }

 private:
  int fd_ = -1;
};

std::string hexBytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

const std::string kRead407 = hexBytes({0x02, 0x80, 0x34, 0x30, 0x37, 0x30, 0x03, 0x38, 0x30});
const std::string kWrite8 = hexBytes({0x02, 0x80, 0x30, 0x30, 0x38, 0x31, 0x30, 0x03, 0x42, 0x41});
const std::string kWrite500 =
    hexBytes({0x02, 0x80, 0x35, 0x30, 0x30, 0x31, 0x31, 0x03, 0x42, 0x36});
// STX 0x80 "4070" "518244 " ETX and the check 0xAE.
const std::string kReply407 = hexBytes({0x02, 0x80}) + "4070518244 " + hexBytes({0x03}) + "AE";

class SimBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/k731_sim_test_XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }
  std::string readLog() const {
    std::ifstream file(path("sim.log"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  /// The bytes logged in one direction ('<' received, '>' sent), in order.
  std::string loggedBytes(char direction) const {
    std::string bytes;
    std::istringstream lines(readLog());
    std::string line;
    const std::regex entry(std::string("^[0-9]+\\.[0-9]{6} \\") + direction + " ([0-9A-F]{2})$");
    std::smatch match;
    while (std::getline(lines, line)) {
      if (std::regex_match(line, match, entry)) {
        bytes += static_cast<char>(std::stoi(match[1].str(), nullptr, 16));
      }
    }
    return bytes;
  }
  std::string summaryLine() const {
    const std::string log = readLog();
    const auto start = log.find("summary ");
    if (start == std::string::npos) return "";
    return log.substr(start, log.find('\n', start) - start);
  }

 private:
  std::string directory_;
};

TEST_F(SimBinaryTest, AnswersAReadRequestAtWireSpeedAndLogsEveryByte) {
  SimProcess sim({"--log", path("sim.log")});
  const std::string slave = sim.firstLine();
  ASSERT_EQ(0u, slave.rfind("/dev/pts/", 0)) << slave;
  Port port(slave);
  ASSERT_TRUE(port.isOpen());

  const auto sentAt = Clock::now();
  port.send(kRead407);
  EXPECT_EQ(kReply407, port.receive(kReply407.size()));
  const auto elapsed = Clock::now() - sentAt;
  // 9 characters in, then 16 out, at 1/960 s each, one after the other: at least 26 ms.
  EXPECT_GE(elapsed, 25 * 1041667ns);

  sim.signal(SIGTERM);
  EXPECT_EQ(0, sim.waitForExit(kPatience));
  EXPECT_EQ(kRead407, loggedBytes('<'));
  EXPECT_EQ(kReply407, loggedBytes('>'));
  EXPECT_NE(std::string::npos,
            summaryLine().find("frames=1 damaged_frames=0 ignored_copies=0 commands=0 "))
      << summaryLine();
  EXPECT_NE(std::string::npos, summaryLine().find("bytes_in=9 bytes_out=16 wire_seconds=0.026042 "))
      << summaryLine();
  EXPECT_NE(std::string::npos, summaryLine().find(" end=signal")) << summaryLine();
  EXPECT_NE(std::string::npos, readLog().find("\nrequest 407 read=1\n"));
}

TEST_F(SimBinaryTest, ServesALoaderThatReopensThePortEveryCycle) {
  SimProcess sim({"--no-pacing", "--log", path("sim.log"), "--link", path("port")});
  const std::string slave = sim.firstLine();
  ASSERT_FALSE(slave.empty());
  EXPECT_EQ(slave, std::filesystem::read_symlink(path("port")).string());
  {
    Port first(path("port"));
    first.send(kRead407);
    EXPECT_EQ(kReply407, first.receive(kReply407.size()));
  }
  {
    Port second(path("port"));
    second.send(kRead407);
    EXPECT_EQ(kReply407, second.receive(kReply407.size()));
    second.send(kWrite8);
    EXPECT_EQ(hexBytes({0x02, 0x80}) + "0080" + "0" + hexBytes({0x03}) + "BB", second.receive(10));
    second.send(kWrite500);
    second.send("C1A2F\r");
    EXPECT_EQ("*", second.receive(1));
    second.send("E10002A\r");
    EXPECT_EQ("*", second.receive(1));
    second.send("R1000\r\r");
    EXPECT_EQ("2A", second.receive(2));
  }
  sim.signal(SIGINT);
  EXPECT_EQ(0, sim.waitForExit(kPatience));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path("port"))));
  EXPECT_NE(std::string::npos, summaryLine().find("frames=4 ")) << summaryLine();
  EXPECT_NE(std::string::npos, summaryLine().find(" c=1 e=1 r=1 ")) << summaryLine();
  EXPECT_NE(std::string::npos, readLog().find("\nmemory 1000=2A\nend of summary\n"));
}

TEST_F(SimBinaryTest, WithExitOnCloseEndsWhenTheLoaderClosesTheLine) {
  SimProcess sim({"--no-pacing", "--exit-on-close", "--log", path("sim.log")});
  const std::string slave = sim.firstLine();
  ASSERT_FALSE(slave.empty());
  // Nobody has opened the port yet: the simulator waits.
  EXPECT_EQ(-1, sim.waitForExit(200ms));
  {
    Port port(slave);
    port.send(kRead407);
    EXPECT_EQ(kReply407, port.receive(kReply407.size()));
    EXPECT_EQ(-1, sim.waitForExit(100ms));
  }
  EXPECT_EQ(0, sim.waitForExit(kPatience));
  EXPECT_NE(std::string::npos, summaryLine().find(" end=closed")) << summaryLine();
}

TEST_F(SimBinaryTest, HangsUpTheLineAfterNMonitorCommands) {
  SimProcess sim({"--no-pacing", "--hangup-after", "2", "--log", path("sim.log")});
  Port port(sim.firstLine());
  ASSERT_TRUE(port.isOpen());
  port.send(kWrite500);
  port.send("C1A2F\r");
  EXPECT_EQ("*", port.receive(1));
  port.send("E000001\r");
  EXPECT_EQ("*", port.receive(1));
  EXPECT_TRUE(port.seesHangup());
  EXPECT_EQ(0, sim.waitForExit(kPatience));
  EXPECT_NE(std::string::npos, summaryLine().find(" commands=2 ")) << summaryLine();
  EXPECT_NE(std::string::npos, summaryLine().find(" end=hangup")) << summaryLine();
}

TEST_F(SimBinaryTest, EndlessReplyStreamsAtWireSpeedWithoutEtx) {
  SimProcess sim({"--no-pacing", "--endless-reply"});
  Port port(sim.firstLine());
  ASSERT_TRUE(port.isOpen());
  const auto sentAt = Clock::now();
  port.send(kRead407);
  const std::string reply = port.receive(6 + 96);
  const auto elapsed = Clock::now() - sentAt;
  ASSERT_EQ(6u + 96u, reply.size());
  EXPECT_EQ(hexBytes({0x02, 0x80}) + "4070", reply.substr(0, 6));
  EXPECT_EQ(std::string::npos, reply.find_first_of(std::string("\x03\x00", 2), 6));
  // Even without pacing the stream keeps to one character per 1/960 s.
  EXPECT_GE(elapsed, 96 * 1041667ns);
  sim.signal(SIGTERM);
  EXPECT_EQ(0, sim.waitForExit(kPatience));
}

TEST_F(SimBinaryTest, PrintsUsageOnHelpAndRefusesUnknownOptions) {
  SimProcess help({"--help"});
  EXPECT_EQ("Usage: k731-sim [options]", help.firstLine());
  EXPECT_EQ(0, help.waitForExit(kPatience));
  SimProcess wrong({"--no-such-option"});
  EXPECT_EQ(2, wrong.waitForExit(kPatience));
}

}  // namespace
