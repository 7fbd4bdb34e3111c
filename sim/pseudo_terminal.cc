#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace k731sim {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

/// Never retried after EINTR: the descriptor is gone either way on Linux.
void closeOnce(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void makeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) fail("tcgetattr on the pty master");
  ::cfmakeraw(&settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) fail("tcsetattr on the pty master");
}

std::string readLinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("posix_openpt");
  char name[PATH_MAX];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    const int saved = errno;
    closeOnce(master_);
    errno = saved;
    fail("preparing the pty slave");
  }
  slavePath_ = name;
  try {
    makeRaw(master_);
    if (::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
    heldSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (heldSlave_ < 0) fail("opening " + slavePath_);
  } catch (...) {
    closeOnce(master_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() { hangUp(); }

int PseudoTerminal::unreadByLoader() const {
  if (heldSlave_ < 0) return 0;
  // The kernel moves bytes written to the master into the slave's input queue a
  // little later; a poll of the slave completes that move before it answers.
  pollfd slave{heldSlave_, POLLIN, 0};
  const bool readable = ::poll(&slave, 1, 0) > 0 && (slave.revents & POLLIN) != 0;
  int count = 0;
  if (::ioctl(heldSlave_, TIOCINQ, &count) != 0) count = 0;
  return readable ? std::max(count, 1) : count;
}

void PseudoTerminal::releaseSlave() { closeOnce(heldSlave_); }

void PseudoTerminal::hangUp() {
  closeOnce(heldSlave_);
  closeOnce(master_);
}

DeviceLink::DeviceLink(std::string linkPath, std::string target)
    : linkPath_(std::move(linkPath)), target_(std::move(target)) {
  struct stat existing {};
  if (::lstat(linkPath_.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) {
      errno = EEXIST;
      fail(linkPath_ + " exists and is no symbolic link");
    }
    ::unlink(linkPath_.c_str());  // left behind by an earlier run
  }
  if (::symlink(target_.c_str(), linkPath_.c_str()) != 0) fail("symlink " + linkPath_);
}

DeviceLink::~DeviceLink() {
  if (readLinkTarget(linkPath_) == target_) ::unlink(linkPath_.c_str());
}

}  // namespace k731sim
