// The floor that a pseudo-terminal sets on this machine for the loader's exchanges with
// the simulated controller: two processes on a pty pair, each doing no more than one
// write, one poll and one read per command line.
//
//   pty_floor round-trip N   the requester sends an 8-byte line and waits for a 1-byte
//                            reply, N times back to back: the median microseconds per
//                            line (the floor of an unpaced monitor command)
//   pty_floor turnaround N   the controller idles 9 ms (as during a paced command), then
//                            writes a 1-byte reply and waits until the requester's next
//                            8-byte line has arrived: the median microseconds from its
//                            reply to that line (the floor of a paced turnaround)
//
// Prints "<median> <90th percentile>" in microseconds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kLine[] = "E1000AB\r";
constexpr std::size_t kLineLength = sizeof kLine - 1;

void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void makeRaw(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) fail("tcgetattr");
  cfmakeraw(&modes);
  if (tcsetattr(fd, TCSANOW, &modes) != 0) fail("tcsetattr");
}

void waitReadable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  while (poll(&watch, 1, -1) < 0) {
    if (errno != EINTR) fail("poll");
  }
}

// Reads until `count` bytes have come; false when the other side has gone.
bool readBytes(int fd, std::size_t count) {
  char buffer[64];
  while (count > 0) {
    waitReadable(fd);
    ssize_t got = read(fd, buffer, std::min(count, sizeof buffer));
    if (got <= 0) return false;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

void writeBytes(int fd, const char* bytes, std::size_t count) {
  if (write(fd, bytes, count) != static_cast<ssize_t>(count)) fail("write");
}

// The answering side of the round trip: one reply byte per line received.
[[noreturn]] void answerLines(int fd) {
  while (readBytes(fd, kLineLength)) writeBytes(fd, "*", 1);
  _exit(0);
}

// The requesting side of the turnaround: a line as soon as a reply byte has come.
[[noreturn]] void requestOnReply(int fd) {
  while (readBytes(fd, 1)) writeBytes(fd, kLine, kLineLength);
  _exit(0);
}

double microsecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

std::vector<double> roundTrips(int requester, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    auto start = SteadyClock::now();
    writeBytes(requester, kLine, kLineLength);
    if (!readBytes(requester, 1)) fail("reply");
    times.push_back(microsecondsSince(start));
  }
  return times;
}

std::vector<double> turnarounds(int controller, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    poll(nullptr, 0, 9);  // the controller idles as while a paced line is on the wire
    auto start = SteadyClock::now();
    writeBytes(controller, "*", 1);
    if (!readBytes(controller, kLineLength)) fail("request");
    times.push_back(microsecondsSince(start));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "round-trip") != 0 && std::strcmp(argv[1], "turnaround") != 0)) {
    std::fprintf(stderr, "usage: pty_floor round-trip|turnaround COUNT\n");
    return 2;
  }
  const bool roundTrip = std::strcmp(argv[1], "round-trip") == 0;
  const int count = std::max(1, std::atoi(argv[2]));

  int controller = posix_openpt(O_RDWR | O_NOCTTY);
  if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0) fail("posix_openpt");
  int requester = open(ptsname(controller), O_RDWR | O_NOCTTY);
  if (requester < 0) fail("open slave");
  makeRaw(requester);
  makeRaw(controller);

  pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    if (roundTrip) {
      close(requester);
      answerLines(controller);
    }
    close(controller);
    requestOnReply(requester);
  }
  std::vector<double> times = roundTrip ? roundTrips(requester, count) : turnarounds(controller, count);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  std::sort(times.begin(), times.end());
  std::printf("%.1f %.1f\n", times[times.size() / 2], times[times.size() * 9 / 10]);
  return 0;
}
