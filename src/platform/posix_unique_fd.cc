#include "platform/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace k731 {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() noexcept { return std::exchange(fd_, kNone); }

int UniqueFd::close() noexcept {
  if (!holds()) return 0;
  return ::close(release());
}

}  // namespace k731
