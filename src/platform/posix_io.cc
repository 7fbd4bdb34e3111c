#include "platform/posix_io.h"

#include <unistd.h>

namespace k731 {

int writeAll(int fd, std::string_view bytes, const RoomWait& waitForRoom) {
  while (!bytes.empty()) {
    const ssize_t written = retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN) return errno;
    if (!waitForRoom || !waitForRoom(bytes.size())) return EAGAIN;
  }
  return 0;
}

}  // namespace k731
