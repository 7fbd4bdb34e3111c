#include "platform/posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace k731 {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe; the test plays the reader.
struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    reader = UniqueFd(ends[0]);
    writer = UniqueFd(ends[1]);
  }
  UniqueFd reader;
  UniqueFd writer;
};

std::string countingBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// Reads until end of file.
std::string readToEnd(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t count = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer); });
    if (count <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(count));
  }
}

std::atomic<int> signalsTaken{0};
extern "C" void takeSignal(int) { ++signalsTaken; }

// A blocking write far larger than the pipe holds, with a signal arriving every
// millisecond while the reader holds back: each one either cuts the write short or
// makes it fail with EINTR, and every byte still arrives once, in order.
TEST(WriteAll, AWriteThatSignalsInterruptStillWritesEveryByteInOrder) {
  struct sigaction action {};
  action.sa_handler = takeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the write is interrupted
  struct sigaction earlier {};
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &earlier));
  signalsTaken = 0;

  Pipe pipe;
  const std::string bytes = countingBytes(1 << 20);
  const pthread_t writerThread = pthread_self();
  std::atomic<bool> written{false};
  std::thread signaller([&] {
    while (!written) {
      pthread_kill(writerThread, SIGUSR1);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);  // the pipe fills, the writer blocks
    received = readToEnd(pipe.reader.get());
  });

  EXPECT_EQ(0, writeAll(pipe.writer.get(), bytes));
  written = true;
  pipe.writer.close();
  signaller.join();
  reader.join();
  sigaction(SIGUSR1, &earlier, nullptr);

  EXPECT_GT(signalsTaken.load(), 10) << "the write was interrupted";
  EXPECT_EQ(bytes.size(), received.size());
  EXPECT_TRUE(bytes == received) << "every byte once, in order";
}

// A descriptor that takes no more for now: the room wait is asked, told how much is
// left, and the write goes on, or stops with EAGAIN when it gives up.
TEST(WriteAll, AFullDescriptorWaitsForRoomOrGivesUpWhenTheWaitDoes) {
  Pipe pipe;
  ASSERT_EQ(0, ::fcntl(pipe.writer.get(), F_SETFL, O_NONBLOCK));
  const std::string bytes = countingBytes(300'000);
  std::string received;
  std::size_t lastLeft = bytes.size() + 1;
  int waits = 0;
  auto makeRoom = [&](std::size_t left) {
    EXPECT_LT(left, lastLeft) << "each wait comes after more went out";
    lastLeft = left;
    ++waits;
    char buffer[65536];
    const ssize_t count = ::read(pipe.reader.get(), buffer, sizeof buffer);
    if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    return true;
  };

  EXPECT_EQ(0, writeAll(pipe.writer.get(), bytes, makeRoom));
  pipe.writer.close();
  received += readToEnd(pipe.reader.get());
  EXPECT_GT(waits, 0);
  EXPECT_TRUE(bytes == received);

  Pipe full;
  ASSERT_EQ(0, ::fcntl(full.writer.get(), F_SETFL, O_NONBLOCK));
  int gaveUpWith = 0;
  EXPECT_EQ(EAGAIN, writeAll(full.writer.get(), bytes, [&](std::size_t left) {
              gaveUpWith = static_cast<int>(left);
              return false;
            }));
  EXPECT_GT(gaveUpWith, 0);
  EXPECT_EQ(EAGAIN, writeAll(full.writer.get(), bytes)) << "no wait: fails at once";
}

TEST(WriteAll, AFailedWriteGivesItsError) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction earlier {};
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &earlier));
  Pipe pipe;
  pipe.reader.close();

  EXPECT_EQ(EPIPE, writeAll(pipe.writer.get(), "lost"));
  EXPECT_EQ(EBADF, writeAll(-1, "lost"));
  EXPECT_EQ(0, writeAll(-1, "")) << "nothing to write: no write at all";
  sigaction(SIGPIPE, &earlier, nullptr);
}

TEST(RetryOnInterrupt, RepeatsOnlyACallThatFailedWithEintr) {
  struct Case {
    const char* name;
    int failures;   // calls that fail before one succeeds
    int error;      // their errno
    int calls;      // calls made
    int result;
  } cases[] = {
      {"interrupted twice", 2, EINTR, 3, 7},
      {"another error", 1, EIO, 1, -1},
      {"at once", 0, 0, 1, 7},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    int calls = 0;
    const int result = retryOnInterrupt([&] {
      if (calls++ < row.failures) {
        errno = row.error;
        return -1;
      }
      return 7;
    });
    EXPECT_EQ(row.calls, calls);
    EXPECT_EQ(row.result, result);
  }
}

}  // namespace
}  // namespace k731
