#include "link/posix_serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/operation_error.h"
#include "platform/os_wait.h"
#include "platform/posix_io.h"

namespace k731 {

namespace {

constexpr speed_t kSpeed = B9600;
constexpr int kBaudRate = 9600;
/// Start bit, eight data bits, stop bit.
constexpr int kBitsPerCharacter = 10;
constexpr auto kCharacterTime = std::chrono::microseconds(1'000'000 * kBitsPerCharacter / kBaudRate);
constexpr auto kShortestDrainNap = std::chrono::milliseconds(1);
constexpr std::size_t kReadChunk = 4096;

OperationError deviceGone(const std::string& path) {
  return OperationError(error_number::kDeviceFault, path + ": the device has gone away");
}

// Exclusive use: the lock keeps out every program that locks too, TIOCEXCL keeps out
// the others (pseudo-terminals without it are fine).
void holdExclusively(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) throw deviceError(errno, path);
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) throw deviceError(errno, path);
}

// Raw 9600 8N1: every byte passes as it is, no flow control, no carrier or CTS wait.
void makeRaw(termios& settings) {
  settings.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                        ICRNL | IUCLC | IXON | IXOFF | IXANY | IMAXBEL);
  settings.c_oflag &= ~(OPOST | ONLCR | OCRNL | ONOCR | ONLRET | OLCUC);
  settings.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // HUPCL drops DTR when the device is closed, even by a program that was killed.
  settings.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  // Reads never wait: every wait is a poll with its own deadline.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, kSpeed);
  cfsetospeed(&settings, kSpeed);
}

// tcsetattr succeeds when any part took, so the settings read back are what counts.
bool holdsLinkSettings(const termios& settings) {
  return cfgetospeed(&settings) == kSpeed && cfgetispeed(&settings) == kSpeed &&
         (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (settings.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) &&
         (settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) == 0 &&
         (settings.c_oflag & OPOST) == 0 && (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// Sets the port raw and gives back the setting it had before.
termios setRaw(int fd, const std::string& path) {
  termios original{};
  if (tcgetattr(fd, &original) != 0) {
    if (errno == ENOTTY) {
      throw OperationError(error_number::kDeviceUnavailable, path + ": not a serial device");
    }
    throw deviceError(errno, path);
  }
  termios raw = original;
  makeRaw(raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) throw deviceError(errno, path);
  termios applied{};
  if (tcgetattr(fd, &applied) != 0) throw deviceError(errno, path);
  if (!holdsLinkSettings(applied)) {
    tcsetattr(fd, TCSANOW, &original);  // refused: the port as it was
    throw OperationError(error_number::kDeviceUnavailable,
                         path + ": the port does not take raw 9600 baud 8N1");
  }
  return original;
}

}  // namespace

std::unique_ptr<SerialDevice> PosixSerialPortOpener::open(const std::string& path) {
  UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!port.holds()) throw deviceError(errno, path);
  holdExclusively(port.get(), path);
  termios original = setRaw(port.get(), path);
  return std::make_unique<PosixSerialPort>(std::move(port), path, original);
}

PosixSerialPort::PosixSerialPort(UniqueFd fd, std::string path, const termios& original)
    : fd_(std::move(fd)), path_(std::move(path)), original_(original), seen_(readErrorCounts()) {
  askForLowLatency();
}

// The descriptor closes after this, as fd_ goes.
PosixSerialPort::~PosixSerialPort() {
  giveBackDriverFlags();
  tcsetattr(fd_.get(), TCSANOW, &original_);
  ioctl(fd_.get(), TIOCNXCL);
}

// A USB adapter's driver holds received bytes until its latency timer runs out (16 ms
// on FTDI chips) unless asked for low latency; every stop-and-wait reply pays that hold
// again. Any user may set the flag. A driver without the request (a pseudo-terminal)
// or one that refuses it leaves the cycle as it is, only slower.
void PosixSerialPort::askForLowLatency() noexcept {
  // The answer in words, with the reason the driver gave.
  auto withReason = [](const char* answer) {
    return std::string(answer) + " (" + std::strerror(errno) + ")";
  };
  serial_struct settings{};
  if (ioctl(fd_.get(), TIOCGSERIAL, &settings) != 0) {
    lowLatencyNote_ = withReason("low latency not offered by the driver");
    return;
  }
  if ((settings.flags & ASYNC_LOW_LATENCY) != 0) {
    lowLatencyNote_ = "low latency granted (it was on already)";
    return;
  }
  const serial_struct own = settings;
  settings.flags |= ASYNC_LOW_LATENCY;
  if (ioctl(fd_.get(), TIOCSSERIAL, &settings) != 0) {
    const bool unknown = errno == ENOTTY || errno == EINVAL;
    lowLatencyNote_ = withReason(unknown ? "low latency not offered by the driver"
                                         : "low latency refused by the driver");
    return;
  }
  driverOriginal_ = own;
  // A driver may take the request and keep nothing of it: what it reports now counts.
  serial_struct now{};
  const bool kept = ioctl(fd_.get(), TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY) != 0;
  lowLatencyNote_ = kept ? "low latency granted" : "low latency not kept by the driver";
}

// The flags outlive the program in the driver: the next program finds them as they were.
void PosixSerialPort::giveBackDriverFlags() noexcept {
  if (driverOriginal_) ioctl(fd_.get(), TIOCSSERIAL, &*driverOriginal_);
}

std::size_t PosixSerialPort::bytesWaiting() {
  int count = 0;
  if (ioctl(fd_.get(), FIONREAD, &count) != 0) throw deviceError(errno, path_);
  return static_cast<std::size_t>(std::max(count, 0));
}

std::string PosixSerialPort::readWaiting(std::size_t max) {
  if (max == 0) return {};
  std::string bytes(std::min(max, kReadChunk), '\0');
  const ssize_t got = retryOnInterrupt([&] { return ::read(fd_.get(), bytes.data(), bytes.size()); });
  if (got > 0) {
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
  if (got < 0 && errno == EAGAIN) return {};
  if (got < 0) throw deviceError(errno, path_);
  // With VMIN 0 an empty read means an empty queue or a device that hung up.
  if (hasHungUp()) throw deviceGone(path_);
  return {};
}

bool PosixSerialPort::hasHungUp() {
  pollfd watch{fd_.get(), POLLIN, 0};
  waitForEvents({&watch, 1}, std::chrono::steady_clock::now());
  return (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool PosixSerialPort::waitForInput(std::optional<Clock::TimePoint> deadline) {
  pollfd watch{fd_.get(), POLLIN, 0};
  if (waitForEvents({&watch, 1}, deadline) == 0) return false;
  // A hang-up still lets the characters that came before it be read.
  if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && bytesWaiting() == 0) {
    throw deviceGone(path_);
  }
  return true;
}

void PosixSerialPort::write(std::string_view bytes) {
  // The bound runs from the last byte that went out: a queue that takes some, however
  // slowly, is a working line.
  auto roomDeadline = std::chrono::steady_clock::now() + kWriteRoomBound;
  std::size_t leftAtDeadline = bytes.size();
  const int error = writeAll(fd_.get(), bytes, [&](std::size_t left) {
    if (left != leftAtDeadline) {
      leftAtDeadline = left;
      roomDeadline = std::chrono::steady_clock::now() + kWriteRoomBound;
    }
    waitForRoom(roomDeadline);
    return true;
  });
  if (error != 0) throw deviceError(error, path_);
}

void PosixSerialPort::waitForRoom(Clock::TimePoint deadline) {
  pollfd watch{fd_.get(), POLLOUT, 0};
  if (waitForEvents({&watch, 1}, deadline) == 0) {
    throw OperationError(error_number::kDeviceTimeout, path_ + ": the output queue stays full");
  }
  if ((watch.revents & POLLOUT) == 0) throw deviceGone(path_);
}

bool PosixSerialPort::drainOutput(Clock::TimePoint deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0) throw deviceError(errno, path_);
    if (queued <= 0) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Nap about as long as the queued characters take on the wire, then look again.
    Clock::Duration nap = std::max<Clock::Duration>(kShortestDrainNap, queued * kCharacterTime);
    waitForEvents({}, std::min(now + nap, deadline));
  }
  // With the queue empty tcdrain waits only for the last character in the UART.
  if (retryOnInterrupt([&] { return tcdrain(fd_.get()); }) != 0) throw deviceError(errno, path_);
  return true;
}

void PosixSerialPort::discardInput() {
  if (tcflush(fd_.get(), TCIFLUSH) != 0) throw deviceError(errno, path_);
  // Errors that came with the discarded characters went with them.
  seen_ = readErrorCounts();
}

void PosixSerialPort::changeModemLine(int line, bool on) noexcept {
  // Pseudo-terminals have no modem lines (ENOTTY); a line that cannot change is no
  // reason to stop talking to the controller.
  ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &line);
}

void PosixSerialPort::setRts(bool on) { changeModemLine(TIOCM_RTS, on); }

void PosixSerialPort::setDtr(bool on) { changeModemLine(TIOCM_DTR, on); }

std::optional<PosixSerialPort::ErrorCounts> PosixSerialPort::readErrorCounts() const {
  serial_icounter_struct counts{};
  if (ioctl(fd_.get(), TIOCGICOUNT, &counts) != 0) return std::nullopt;
  // Summed unsigned: the driver's counters wrap, and only a change matters.
  return ErrorCounts{static_cast<unsigned>(counts.frame) + static_cast<unsigned>(counts.overrun) +
                         static_cast<unsigned>(counts.brk),
                     static_cast<unsigned>(counts.buf_overrun)};
}

ReceiveErrors PosixSerialPort::takeReceiveErrors() {
  // A driver without error counters (a pseudo-terminal) had none at the open either:
  // it is not asked again for every character.
  if (!seen_) return {};
  std::optional<ErrorCounts> counts = readErrorCounts();
  if (!counts) return {};
  ReceiveErrors errors;
  // The counters only grow, so any change is a new error.
  errors.lineError = counts->lineErrors != seen_->lineErrors;
  errors.overflow = counts->overflows != seen_->overflows;
  seen_ = counts;
  return errors;
}

}  // namespace k731
