#include "platform/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace k731 {

std::string hostName() {
  // POSIX leaves a name that fills the buffer without its terminating NUL; one byte
  // more than the longest name keeps it terminated.
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name, ::strnlen(name, sizeof name - 1));
}

}  // namespace k731
