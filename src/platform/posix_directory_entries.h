#pragma once
// Whole files in a directory held open by its descriptor: created complete or not at
// all, and named without ever replacing a file of the name. The records directory and
// the kept-files directory both keep their files this way.

#include <string>
#include <string_view>

namespace k731 {

/// Writes `content` as the new file `name` in the directory `directoryFd`, every byte on
/// the disk on return; `path` names it in errors. False, with nothing written, when a
/// file of that name is there already. Throws OperationError, and removes what it wrote.
bool createSyncedFile(int directoryFd, const std::string& name, std::string_view content,
                      const std::string& path);

/// Gives the file `from` of the directory the name `to`, where no file of that name is:
/// a second name, then the first taken away, in one step that never replaces. A file
/// system without hard links (FAT on a USB stick) gets a rename to a name just seen
/// free. False when `to` is taken. Throws OperationError, the file then at `from` only;
/// `path` names the directory.
bool renameWithoutReplacing(int directoryFd, const std::string& from, const std::string& to,
                            const std::string& path);

/// Puts the directory's names on the disk: a new name is only safe from a power cut then.
/// File systems that cannot sync a directory say EINVAL; they keep names another way.
void syncDirectory(int directoryFd, const std::string& path);

}  // namespace k731
