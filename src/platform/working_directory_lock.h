#pragma once

#include <memory>

namespace k731 {

/// The lock file a loader holds in its working directory for as long as it runs. It
/// holds nothing: the system's lock on it is the mark, and the system lets go of that
/// lock however the loader ends, so the file left behind never blocks a later loader.
inline constexpr const char* kLockFileName = "k731-loader.lock";

/// The working directory, held for this loader alone. Two loaders in one directory
/// would write one transfer.txt, and each could load the other's controller identity.
class WorkingDirectoryLock {
 public:
  virtual ~WorkingDirectoryLock() = default;
};

/// Takes the lock on kLockFileName in the working directory, creating the file when it
/// is not there. Never waits for another loader. A directory where the file cannot be
/// made (not writable, read-only) is not held: no loader can write its transfer file
/// there, and the cycle says so with its box. Throws OperationError: 55 when another
/// loader holds the directory, 75 when the name is no regular file of its own (a link,
/// a FIFO, a directory), or the file system's error.
std::unique_ptr<WorkingDirectoryLock> lockWorkingDirectory();

}  // namespace k731
