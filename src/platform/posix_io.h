#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string_view>

namespace k731 {

/// Makes a system call again for as long as it fails with EINTR: a signal came before
/// it did anything, and the program acts on signals in its waits, not here. The one
/// place an interrupted call is repeated. Never for close(): a closed descriptor is gone
/// even when close says EINTR, and a second close may close a file opened meanwhile.
/// Returns what the last call returned; errno is its errno.
template <typename Call>
auto retryOnInterrupt(Call call) -> decltype(call()) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

/// What writeAll does when the descriptor takes no more for now (EAGAIN, or a write
/// of nothing): wait for room and return true to write on, or return false to give up.
/// `left` is the number of bytes still to go. It may throw.
using RoomWait = std::function<bool(std::size_t left)>;

/// Writes every byte of `bytes` to `fd`, in order: a write cut short goes on with the
/// rest, one a signal interrupted is made again. Without `waitForRoom` a full
/// descriptor fails at once with EAGAIN. Returns 0 once every byte is written, or the
/// errno of the write that failed; the bytes before it are written.
int writeAll(int fd, std::string_view bytes, const RoomWait& waitForRoom = nullptr);

}  // namespace k731
