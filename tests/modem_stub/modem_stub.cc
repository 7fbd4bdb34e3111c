// A stand-in for the parts of a serial port that a pseudo-terminal lacks: its modem
// lines, its error counters and its driver settings (the low-latency flag). Preloaded
// (LD_PRELOAD) into a program that drives a pseudo-terminal as its port, it answers the
// modem-line, error-counter and serial-settings requests on that device and writes, in
// order, every modem-line request, change of the driver's flags, write, drain, input
// flush and close on it into a log, so a test can see where each RTS change stands
// between the bytes. Every other descriptor and request goes to the C library as is.
//
// Environment (read at every call, so a test may change it between calls):
//   K731_MODEM_STUB_DEVICE  path of the device it stands in for (a pty slave)
//   K731_MODEM_STUB_LOG     the log file, one event a line:
//                           "open", "dtr on", "rts off", "write 02 80 34", "drain",
//                           "flush input", "low latency on", "close"; see serialRequest
//                           for the lines of the driver's settings
//   K731_MODEM_STUB_RAISE   "counter:text": each write on the device that begins with
//                           text raises that error counter by one before the write goes
//                           out, as a garbled reply to it would; counter is frame,
//                           overrun, brk, buf_overrun or parity.
//   K731_MODEM_STUB_SERIAL  how the driver answers TIOCGSERIAL and TIOCSSERIAL:
//                           unset or "grant": as a USB adapter's driver to its user, it
//                             keeps what is set; low latency starts off
//                           "on": the same, with low latency on from the start
//                           "refuse": TIOCSSERIAL fails with EPERM
//                           "ignore": TIOCSSERIAL succeeds and keeps nothing
//                           "enotty", "einval": a driver without the requests, both
//                             fail with that error
//                           "einval on set": TIOCGSERIAL answers, TIOCSSERIAL fails
//                             with EINVAL, as a driver that reports its settings but
//                             takes none
//   K731_MODEM_STUB_SPEED   "kept": tcsetattr on the device succeeds but the driver
//                           keeps the speed it had, as a UART that cannot run at the
//                           speed asked for; the other settings take
//   K731_MODEM_STUB_HANGUP  "1": the line has hung up (the carrier went, the adapter was
//                           pulled): every poll of the device says POLLHUP at once,
//                           while what was received before can still be read
//   K731_MODEM_STUB_OUTQ    a number: TIOCOUTQ says that many characters wait to be sent,
//                           and they never leave (a line held by flow control)
//
// Used only by tests; never linked into a program.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using IoctlFunction = int (*)(int, unsigned long, ...);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using DrainFunction = int (*)(int);
using FlushFunction = int (*)(int, int);
using CloseFunction = int (*)(int);
using SetAttributesFunction = int (*)(int, int, const termios*);
using GetAttributesFunction = int (*)(int, termios*);
using PpollFunction = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

IoctlFunction realIoctl() {
  static IoctlFunction function = next<IoctlFunction>("ioctl");
  return function;
}
WriteFunction realWrite() {
  static WriteFunction function = next<WriteFunction>("write");
  return function;
}

// What the driver of a real port would hold. A port raises DTR and RTS when it is
// opened; the counters start where an earlier program left them; the driver's settings
// are what it keeps between programs, with a flag besides low latency set, so a loader
// that gives back more or less than its own change shows in the log.
struct PortState {
  bool seen = false;
  int modemLines = TIOCM_DTR | TIOCM_RTS;
  serial_icounter_struct counts{};
};
PortState state;

serial_struct driverSettings() {
  serial_struct settings{};
  settings.type = PORT_16550A;
  settings.line = 0;
  settings.flags = ASYNC_SKIP_TEST;
  settings.xmit_fifo_size = 256;
  settings.baud_base = 3000000;
  settings.close_delay = 50;
  settings.closing_wait = 3000;
  return settings;
}
// Outlives each open, as a driver's settings do: what one open leaves, the next finds.
// Set afresh at an open whose K731_MODEM_STUB_SERIAL differs from the one before.
serial_struct serial{};
char serialModeSetUp[32] = "";

const char* serialMode() {
  const char* mode = std::getenv("K731_MODEM_STUB_SERIAL");
  return mode == nullptr ? "grant" : mode;
}
bool serialModeIs(const char* mode) { return std::strcmp(serialMode(), mode) == 0; }

void resetState() {
  if (!serialModeIs(serialModeSetUp)) {
    std::snprintf(serialModeSetUp, sizeof serialModeSetUp, "%s", serialMode());
    serial = driverSettings();
    if (serialModeIs("on")) serial.flags |= ASYNC_LOW_LATENCY;
  }
  state = PortState{};
  state.counts.frame = 7;
  state.counts.overrun = 5;
  state.counts.brk = 3;
  state.counts.buf_overrun = 2;
  state.counts.parity = 11;
}

void log(const char* line) {
  const char* path = std::getenv("K731_MODEM_STUB_LOG");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[512];
  const int length = std::snprintf(text, sizeof text, "%s\n", line);
  if (length > 0) realWrite()(fd, text, std::strlen(text));
  close(fd);
}

// True when fd is the device the stub stands in for; the first look after the start
// or a close counts as the open.
bool isDevice(int fd) {
  const char* path = std::getenv("K731_MODEM_STUB_DEVICE");
  if (path == nullptr) return false;
  struct stat device {};
  struct stat opened {};
  if (stat(path, &device) != 0 || fstat(fd, &opened) != 0) return false;
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != device.st_rdev) return false;
  if (!state.seen) {
    resetState();
    state.seen = true;
    log("open");
  }
  return true;
}

void logLines(int lines, bool on) {
  if ((lines & TIOCM_DTR) != 0) log(on ? "dtr on" : "dtr off");
  if ((lines & TIOCM_RTS) != 0) log(on ? "rts on" : "rts off");
}

int modemRequest(unsigned long request, int* lines) {
  switch (request) {
    case TIOCMBIS:
      state.modemLines |= *lines;
      logLines(*lines, true);
      return 0;
    case TIOCMBIC:
      state.modemLines &= ~*lines;
      logLines(*lines, false);
      return 0;
    case TIOCMSET:
      logLines(*lines & ~state.modemLines, true);
      logLines(state.modemLines & ~*lines, false);
      state.modemLines = *lines;
      return 0;
    default:  // TIOCMGET
      *lines = state.modemLines;
      return 0;
  }
}

bool sameExceptFlags(serial_struct one, serial_struct other) {
  one.flags = other.flags = 0;
  return std::memcmp(&one, &other, sizeof one) == 0;
}

// TIOCGSERIAL and TIOCSSERIAL. A set logs what it changes: "low latency on", "low
// latency off", "other serial flags changed", "serial settings changed"; a set that
// changes nothing logs nothing. A refused set logs "serial settings refused", one that
// is ignored "serial settings ignored".
int serialRequest(unsigned long request, serial_struct* settings) {
  if (serialModeIs("enotty") || serialModeIs("einval")) {
    errno = serialModeIs("enotty") ? ENOTTY : EINVAL;
    return -1;
  }
  if (request == TIOCGSERIAL) {
    *settings = serial;
    return 0;
  }
  if (serialModeIs("einval on set")) {
    errno = EINVAL;
    return -1;
  }
  if (serialModeIs("refuse")) {
    log("serial settings refused");
    errno = EPERM;
    return -1;
  }
  if (serialModeIs("ignore")) {
    log("serial settings ignored");
    return 0;
  }
  const int changed = settings->flags ^ serial.flags;
  if ((changed & ASYNC_LOW_LATENCY) != 0) {
    log((settings->flags & ASYNC_LOW_LATENCY) != 0 ? "low latency on" : "low latency off");
  }
  if ((changed & ~ASYNC_LOW_LATENCY) != 0) log("other serial flags changed");
  if (!sameExceptFlags(*settings, serial)) log("serial settings changed");
  serial = *settings;
  return 0;
}

void raiseCounterFor(const void* bytes, size_t count) {
  const char* rule = std::getenv("K731_MODEM_STUB_RAISE");
  if (rule == nullptr) return;
  const char* colon = std::strchr(rule, ':');
  if (colon == nullptr) return;
  const char* text = colon + 1;
  const size_t length = std::strlen(text);
  if (count < length || std::memcmp(bytes, text, length) != 0) return;
  const size_t name = static_cast<size_t>(colon - rule);
  auto is = [&](const char* counter) {
    return std::strlen(counter) == name && std::strncmp(rule, counter, name) == 0;
  };
  if (is("frame")) ++state.counts.frame;
  if (is("overrun")) ++state.counts.overrun;
  if (is("brk")) ++state.counts.brk;
  if (is("buf_overrun")) ++state.counts.buf_overrun;
  if (is("parity")) ++state.counts.parity;
}

}  // namespace

extern "C" {

/// Present only when the stand-in is loaded: a test looks it up to know.
extern const int k731_modem_stub_preloaded;
const int k731_modem_stub_preloaded = 1;

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  const bool stoodIn = request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
                       request == TIOCMGET || request == TIOCGICOUNT ||
                       request == TIOCGSERIAL || request == TIOCSSERIAL;
  const char* outputQueue = std::getenv("K731_MODEM_STUB_OUTQ");
  if (request == TIOCOUTQ && outputQueue != nullptr && isDevice(fd)) {
    *static_cast<int*>(argument) = std::atoi(outputQueue);
    return 0;
  }
  if (stoodIn && isDevice(fd)) {
    if (request == TIOCGICOUNT) {
      *static_cast<serial_icounter_struct*>(argument) = state.counts;
      return 0;
    }
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
      return serialRequest(request, static_cast<serial_struct*>(argument));
    }
    return modemRequest(request, static_cast<int*>(argument));
  }
  return realIoctl()(fd, request, argument);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  if (count > 0 && isDevice(fd)) {
    raiseCounterFor(bytes, count);
    const ssize_t written = realWrite()(fd, bytes, count);
    if (written > 0) {
      char line[512] = "write";
      size_t at = std::strlen(line);
      const auto* byte = static_cast<const unsigned char*>(bytes);
      for (ssize_t i = 0; i < written && at + 4 < sizeof line; ++i) {
        at += static_cast<size_t>(std::snprintf(line + at, sizeof line - at, " %02X", byte[i]));
      }
      log(line);
    }
    return written;
  }
  return realWrite()(fd, bytes, count);
}

int tcdrain(int fd) {
  static DrainFunction real = next<DrainFunction>("tcdrain");
  if (isDevice(fd)) log("drain");
  return real(fd);
}

int tcflush(int fd, int queue) noexcept {
  static FlushFunction real = next<FlushFunction>("tcflush");
  if (isDevice(fd)) {
    log(queue == TCIFLUSH ? "flush input" : queue == TCOFLUSH ? "flush output" : "flush both");
  }
  return real(fd, queue);
}

int tcsetattr(int fd, int when, const termios* settings) noexcept {
  static SetAttributesFunction real = next<SetAttributesFunction>("tcsetattr");
  static GetAttributesFunction get = next<GetAttributesFunction>("tcgetattr");
  const char* speed = std::getenv("K731_MODEM_STUB_SPEED");
  if (speed == nullptr || std::strcmp(speed, "kept") != 0 || !isDevice(fd)) {
    return real(fd, when, settings);
  }
  termios before{};
  if (get(fd, &before) != 0) return -1;
  termios taken = *settings;
  cfsetispeed(&taken, cfgetispeed(&before));
  cfsetospeed(&taken, cfgetospeed(&before));
  log("speed kept");
  return real(fd, when, &taken);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static PpollFunction real = next<PpollFunction>("ppoll");
  const char* hangUp = std::getenv("K731_MODEM_STUB_HANGUP");
  bool watchesDevice = false;
  for (nfds_t i = 0; hangUp != nullptr && i < count; ++i) watchesDevice |= isDevice(fds[i].fd);
  if (!watchesDevice) return real(fds, count, timeout, mask);
  // A hung-up line is ready at once: only look at the others.
  const timespec now{0, 0};
  const int ready = real(fds, count, &now, mask);
  if (ready < 0) return ready;
  int readyNow = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (isDevice(fds[i].fd)) fds[i].revents |= POLLHUP;
    if (fds[i].revents != 0) ++readyNow;
  }
  return readyNow;
}

int close(int fd) {
  static CloseFunction real = next<CloseFunction>("close");
  if (state.seen && isDevice(fd)) {
    log("close");
    state.seen = false;
  }
  return real(fd);
}

}  // extern "C"
