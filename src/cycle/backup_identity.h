#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "identity/controller_identity.h"

namespace k731 {

/// The controller a backup was read from: its texts as received.
struct BackupIdentity {
  std::string serialNumber;  ///< register 323, all ten characters
  std::string listingCode;   ///< register 407: the code and its variant character
  std::string structureCrc;  ///< register 404

  bool operator==(const BackupIdentity&) const = default;
};

BackupIdentity backupIdentityOf(const ControllerIdentity& identity);

/// What a kept backup begins its last line with, after its 154th record: the listing
/// reading stops at that record, so the line is never loaded.
inline constexpr std::string_view kBackupIdentityMark = "K731 backup of";

/// The last line of a kept backup, CR LF included: the mark, then serial_number,
/// listing_code and structure_crc as name=value one blank apart, each value written as
/// the --identify line writes it (quoted with escapes when it holds a blank or a byte
/// outside printable ASCII).
std::string backupIdentityLine(const BackupIdentity& identity);

/// The identity a listing carries when it is a backup kept by this loader: read from
/// the first line after its 154th record that begins with the mark. Nothing for a
/// listing that is no backup (no such line, or too short to have one). A marked line
/// that does not name all three leaves the missing ones empty, so it matches no
/// controller.
std::optional<BackupIdentity> backupIdentityIn(std::string_view listing);

/// "SN01234567 518244B 1A2F": serial number, listing code (a blank variant left off)
/// and structure CRC, safe for a terminal; "?" for one that is empty.
std::string shownIdentity(const BackupIdentity& identity);

}  // namespace k731
