#include "console/posix_plain_output.h"

#include <poll.h>

#include <system_error>

#include "platform/os_wait.h"
#include "platform/posix_io.h"
#include "platform/program_end.h"

namespace k731 {

void PosixPlainOutput::show(std::string_view bytes) {
  const int error = writeAll(outputFd_, bytes, [this](std::size_t) {
    pollfd out{outputFd_, POLLOUT, 0};
    waitForEvents({&out, 1}, std::nullopt);
    return true;
  });
  if (error != 0) throw std::system_error(error, std::generic_category(), "standard output");
}

bool PosixPlainOutput::waitForInput(std::optional<Clock::TimePoint> deadline) {
  if (!deadline) throw ProgramEnd{exit_status::kKeyboardEnded};
  waitForEvents({}, deadline);
  return false;
}

}  // namespace k731
