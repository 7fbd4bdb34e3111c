#pragma once

#include "platform/file_system.h"

namespace k731 {

/// Reads "transfer.txt" the way the listing loader and the read-back will, record by
/// record, before the controller is switched to serial mode, so that a transfer file
/// they would fail on fails here with nothing written to the controller. Reads the
/// file only; sends nothing. Throws OperationError with the number the loader or the
/// read-back would give, its diagnostic naming the line: 53 no transfer file, 62 a
/// record cut short, 13 a start address or a record size that is not a number, 6 a
/// size other than 0, 1, 2 or 4 or a value outside the signed 32-bit range, 5 a record
/// line the read-back cannot cut a name out of, whose items the loader would read into
/// another line (a shifted record), or whose value the loader would take from
/// elsewhere in the line than the read-back (a quoted name with a comma in it or more
/// after its closing quote), so the two would judge different value texts.
void checkTransferFile(FileSystem& files);

}  // namespace k731
