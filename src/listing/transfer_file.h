#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "identity/controller_identity.h"

namespace k731 {

/// The controller-specific copy of the listing that the loader and the read-back use.
inline constexpr const char* kTransferFileName = "transfer.txt";
/// Records copied from the listing file into the transfer file; later ones are never read.
inline constexpr int kTransferRecordCount = 154;

/// The listing's bytes without the UTF-8 byte order mark an editor may put in front.
std::string_view withoutByteOrderMark(std::string_view listing);

/// The parameter listing file for the model `choice` (1 MX40, 2 MX180): "518244" or
/// "2207K4", with "B" added unless the listing variant character is a blank, then
/// ".txt". Throws OperationError 5 for any other choice.
std::string listingFileName(int choice, const ControllerIdentity& identity);

/// Reads the listing file of `choice` (a UTF-8 byte order mark at its start skipped)
/// and writes "transfer.txt": the header item on
/// line 1, then records 1 to 154 as size,name,value with CR LF, with the controller's
/// own identity values put into records 2, 20 to 29, 146 and 147. Throws
/// OperationError: 53 when the listing file is missing (the earlier transfer file is
/// left as it was), 62 when the listing ends before its 463rd item (the lines written
/// so far stay), and the file system's error when the transfer file cannot be
/// created or written (61 when the disk is full).
void writeTransferFile(FileSystem& files, const ControllerIdentity& identity, int choice);
/// The same from the listing file `listingName` (a path, with --listing), whatever model
/// or variant it is for.
void writeTransferFileFrom(FileSystem& files, const ControllerIdentity& identity,
                           const std::string& listingName);

}  // namespace k731
