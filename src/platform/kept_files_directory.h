#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace k731 {

/// A directory where files are kept whole: a kept file is on the disk complete under
/// its name, or not there at all, whatever happens while it is written (a full disk,
/// the loader killed, a power cut). An existing file is never replaced.
class KeptFilesDirectory {
 public:
  virtual ~KeptFilesDirectory() = default;
  /// The directory as the operator named it.
  virtual const std::string& path() const = 0;
  /// Keeps `content` as a new file named `name`, or, when a file of that name is there
  /// already, as the first free name with "-2", "-3" ... put before the name's first
  /// dot. Written under a temporary name, flushed to the disk, then given its name.
  /// Returns the name it got. Throws OperationError; nothing of the file stays then.
  virtual std::string keepNew(const std::string& name, std::string_view content) = 0;
};

/// The kept-files directory at `path`, proven able to take a file (one is kept and
/// removed again). Throws OperationError when it cannot.
std::unique_ptr<KeptFilesDirectory> openKeptFilesDirectory(const std::string& path);

/// `name` with "-N" before its first dot ("a.before.txt", 2: "a-2.before.txt"); at the
/// end when it has none. N = 1 gives the name itself.
std::string numberedName(const std::string& name, int number);

}  // namespace k731
