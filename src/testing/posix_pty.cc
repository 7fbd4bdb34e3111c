#include "testing/posix_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace k731 {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), "pseudo-terminal: " + what);
}

void closeOnce(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TestPseudoTerminal::TestPseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    const int cause = errno;
    closeOnce(master_);
    errno = cause;
    fail("grantpt, unlockpt or ptsname_r");
  }
  slavePath_ = name;
}

TestPseudoTerminal::~TestPseudoTerminal() {
  closeOnce(slave_);
  closeOnce(master_);
}

int TestPseudoTerminal::holdSlave() {
  if (slave_ < 0) slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) fail("open " + slavePath_);
  return slave_;
}

void TestPseudoTerminal::makeLineRaw() {
  termios raw = modes();
  ::cfmakeraw(&raw);
  if (::tcsetattr(master_, TCSANOW, &raw) != 0) fail("tcsetattr");
}

void TestPseudoTerminal::setWindowSize(unsigned short rows, unsigned short columns) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = columns;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

void TestPseudoTerminal::makeMasterNonBlocking() {
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("O_NONBLOCK");
}

termios TestPseudoTerminal::modes() const {
  termios modes{};
  if (::tcgetattr(slave_ >= 0 ? slave_ : master_, &modes) != 0) fail("tcgetattr " + slavePath_);
  return modes;
}

void TestPseudoTerminal::closeMaster() { closeOnce(master_); }

}  // namespace k731
