#pragma once
// Whole files in a folder: created complete or not at all, and named without ever
// replacing a file of the name. The records directory and the kept-files directory both
// keep their files this way, as their POSIX twins do with posix_directory_entries.h.

#include <string>
#include <string_view>

namespace k731 {

/// Writes `content` as the new file `path` (CREATE_NEW), every byte on the disk on
/// return (FlushFileBuffers). False, with nothing written, when a file of that name is
/// there already. Throws OperationError, and removes what it wrote.
bool createSyncedFile(const std::string& path, std::string_view content);

/// Gives the file `from` the name `to`, where no file of that name is (MoveFileEx without
/// MOVEFILE_REPLACE_EXISTING never replaces; MOVEFILE_WRITE_THROUGH returns once the
/// move is on the disk). False when `to` is taken. Throws OperationError naming `from`.
bool renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace k731
