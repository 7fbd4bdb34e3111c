#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_fwd.h"
#include "platform/file_system.h"
#include "listing/listing_item_reader.h"
#include "monitor/listing_read_back.h"
#include "monitor/monitor_commands.h"

namespace k731 {

/// The verification report, replaced in every loading cycle.
inline constexpr const char* kReportFileName = "verif.tmp";

/// The report's read-back column for a record with a byte that gave no readable
/// "R" reply, however often it was asked for.
inline constexpr const char* kUnreadableText = "could not be read";

/// Reads every record of the whole transfer file back from controller memory with
/// "R" commands, writing the line of each record that differs into the verification
/// report as soon as it is known; a record that reads different is read again, each
/// byte until two readings in a row agree, so a damaged reply is not told as a
/// difference. Then, in this order: closes the report, calls
/// `closeAllChannels` (every channel, the controller link included), calls
/// `beforeVerdict` with the number of differences when it is given, and shows "- Verify
/// OK" or "- Verify Failed" with the bell. Returns the number of differences. Throws
/// OperationError: 53 no transfer file, 61 (or another file error) when the report
/// cannot be written, 5 for a differing record line whose name cannot be cut out, 13
/// or 6 for a start address or size as the loader refuses them; the channels are then
/// not closed here and no verdict is shown. With `readBack`, what was read is also put
/// there as a listing, so one read serves a check and a backup; every byte is then read
/// until two readings in a row agree, as for a backup. With `differingNames`,
/// the names of the records that differ are put there, in the report's order.
int verifyListing(FileSystem& files, MonitorCommands& monitor, Console& console,
                  const std::string& lastLoadedName,
                  const std::function<void()>& closeAllChannels,
                  const std::function<void(int differenceCount)>& beforeVerdict = {},
                  std::optional<ListingReadBack>* readBack = nullptr,
                  std::vector<std::string>* differingNames = nullptr);

/// A report line for a record that differs: three blanks and the name padded to 40,
/// a blank and the expected value padded to 48, " --      " and the read-back text.
/// Long names and values push the later parts right; nothing is cut.
std::string differenceLine(std::string_view name, std::string_view expected,
                           std::string_view readBack);

/// True when the read-back text shows the value the transfer file expects. An
/// expected text that is an integer (blanks, an optional sign, digits: "050", " 99",
/// "+232") is compared as that number, so leading zeros, blanks and a plus sign do not
/// count; the number is compared whole, not modulo the record's size ("-1" differs
/// from the 255 a 1-byte record reads back). Any other text is compared byte for byte
/// ("2.5", "1 1", "1E3" never equal a read-back).
bool readsBackAsExpected(std::string_view expected, std::string_view readBack);
/// True when readsBackAsExpected compares `expected` as a number (blanks, an optional
/// sign, decimal digits, blanks), false when it compares it byte for byte.
bool comparedAsNumber(std::string_view expected);

/// The start address as the read-back takes it: the whole of line 1. Throws
/// OperationError 62 for an empty file and 13 as startAddressFrom does.
std::uint16_t readBackStartAddress(ListingItemReader& transfer);

/// The expected value text of a record line: everything after the first comma at or
/// after its 3rd character; the whole line when there is no such comma.
std::string_view expectedValueText(std::string_view line);
/// The record name of a record line: from after its first comma up to the comma that
/// starts the expected value. Throws OperationError 5 when that comma is missing or
/// is the first comma itself (a line with fewer than two commas, or whose first comma
/// stands after its 2nd character).
std::string_view recordNameText(std::string_view line);

}  // namespace k731
