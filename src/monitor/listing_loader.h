#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "listing/listing_item_reader.h"
#include "monitor/monitor_commands.h"

namespace k731 {

/// The controller's reply that stops the loading before the next record (ESC).
inline constexpr char kAbortReply = 27;

/// What a loading did.
struct LoadOutcome {
  /// Records sent whole, those of size 0 (which store nothing) included.
  int recordsLoaded = 0;
  /// True when the abort reply stopped the loading before the end of the transfer file.
  bool stoppedOnAbortReply = false;
};

/// Writes the records of the transfer file into controller memory with one "E"
/// command per byte, from the start address on line 1, one "." per record: the whole
/// file, or up to the abort reply, looked at before each record (before the first, the
/// reply to the "C" command). `lastLoadedName` belongs to the program run: every
/// record read overwrites it. `afterRecord` is told the count of records loaded each
/// time one more has all its "E" commands sent and answered, so a loading that fails
/// later has told how far it came. Throws OperationError: 53 no transfer file, 62 a
/// record cut short, 13 a start address or size that is not a number, 6 a size other
/// than 0, 1, 2 or 4 or a value out of range; link failures other than 57 propagate.
LoadOutcome loadListing(FileSystem& files, MonitorCommands& monitor, Console& console,
                        std::string& lastLoadedName,
                        const std::function<void(int recordsLoaded)>& afterRecord = {});
/// The name a whole loading of `transfer` would leave as the last loaded: the name of
/// its last record, read as the loader reads it (empty for a file without records).
/// Throws OperationError as loadListing does for a file it would fail on.
std::string lastRecordName(std::string_view transfer);

// The numbers of the transfer file are read as a leading number: blanks skipped, an
// optional sign, then decimal digits with an optional fraction, or "&H" (either case)
// and hex digits. Reading stops at the first character that cannot continue the
// number, and a text without digits reads as 0 ("12abc" 12, "abc" 0, "1E3" 1: no
// exponents). A fraction is rounded to the nearest integer, a half to the even one.

/// The start address: the number modulo 65536, negative numbers into 0 to 65535 as
/// well (-1 gives 65535), so any number names an address ("&h1000" 4096, "49152.5"
/// 49152). The whole item must be that number, blanks around it allowed: throws
/// OperationError 13 for an item without digits or with anything after the number
/// ("xyz", "", "0x1000", "1E3", a byte order mark in front).
std::uint16_t startAddressFrom(std::string_view item);
/// The record value, exact over the whole signed 32-bit range. Throws OperationError
/// 6 outside it ("&H" numbers are non-negative, so "&HFFFFFFFF" is out of range too).
std::int32_t recordValueFrom(std::string_view item);
/// The record size: 1, 2 or 4 bytes, or 0 for a record that stores nothing (and reads
/// back as 0). Throws OperationError 13 when the item holds no digits and 6 for any
/// other number: the loader could not store it, and the read-back would read that
/// many bytes and move its address on by them while the loader did not.
int recordSizeFrom(std::string_view item);

/// A text of the transfer file as a diagnostic shows it: in quotes, printable ASCII as
/// it is, every other byte as \xHH, cut after 40 bytes with "..." after the quote.
std::string shownTransferText(std::string_view text);

/// The bytes the loader stores for a record of `size` (0, 1, 2 or 4) holding `value`,
/// most significant first: the low `size` bytes of the value's 32-bit pattern, so a
/// value that does not fit loses its upper bytes (300 in one byte stores 2C).
std::string storedBytes(int size, std::int32_t value);

/// The start address as the loader takes it: the first item of line 1. Throws
/// OperationError 62 for an empty file and 13 as startAddressFrom does.
std::uint16_t readLoadStartAddress(ListingItemReader& transfer);

/// The size and value of a record as the loader takes them from the transfer file.
struct RecordToLoad {
  int size = 0;
  std::int32_t value = 0;
};
/// Reads the next record's three items as the loader does; the name goes into `name`
/// as soon as it is read (a record that fails on its value has set it). Throws
/// OperationError 62 when the file ends inside the record, 13 or 6 for its size and 6
/// for its value, as recordSizeFrom and recordValueFrom do.
RecordToLoad readRecordToLoad(ListingItemReader& transfer, std::string& name);

}  // namespace k731
