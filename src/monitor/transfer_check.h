#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace k731 {

/// One line of a transfer file that the loading or the read-back would fail on, or
/// whose record could never read back as the line says.
struct TransferProblem {
  int lineNumber = 0;
  /// The record's name as the loader read it; empty for line 1 and for a record that
  /// failed before its name.
  std::string recordName;
  /// The box the cycle shows for it: the number the loader or the read-back would give,
  /// 13 for a value that is no whole decimal number, 6 for one its size cannot hold.
  int errorNumber = 0;
  /// What is wrong, without the line and the name.
  std::string what;
};

/// What a transfer file would load.
struct TransferSummary {
  int records = 0;      ///< record lines, those with a problem included
  long bytes = 0;       ///< bytes the records without a problem store
  int problems = 0;
  std::optional<std::uint16_t> startAddress;  ///< nothing when line 1 holds none
};

/// Judges the transfer text `transfer` line by line as the listing loader and the
/// read-back will read it, and tells `onProblem` of each problem in line order (after
/// one, the judging goes on at the next line). Besides what the loader or the
/// read-back would fail on (as checkTransferFile says), a record is a problem when
/// what the loader stores for it, read back as the verification renders it, could not
/// equal its value text as the verification compares them: 13 when that text is no
/// whole decimal number ("1O0", "0x10", "1e3", "2.5", "&H10", an empty value), 6 when
/// the size cannot hold the number (300 or -1 in a 1-byte record, 1 in a record of
/// size 0). Reads only. `onProblem` may throw to stop at the first.
TransferSummary judgeTransferText(std::string_view transfer,
                                  const std::function<void(const TransferProblem&)>& onProblem);

/// Reads "transfer.txt" the way the listing loader and the read-back will, record by
/// record, before the controller is switched to serial mode, so that a transfer file
/// they would fail on, or holding a value that could never verify, fails here with
/// nothing written to the controller. Reads the file only; sends nothing. Throws
/// OperationError for its first problem (judgeTransferText), its diagnostic naming the
/// line, the record and the value: 53 no transfer file, 62 a record cut short, 13 a
/// start address, record size or value that is not a number, 6 a size other than 0, 1,
/// 2 or 4 or a value its size cannot hold, 5 a record line the read-back cannot cut a
/// name out of, whose items the loader would read into another line (a shifted
/// record), or whose value the loader would take from elsewhere in the line than the
/// read-back (a quoted name with a comma in it or more after its closing quote), so the
/// two would judge different value texts.
void checkTransferFile(FileSystem& files);

/// "transfer.txt line N: record NAME: what" as a box's cause says a problem ("record
/// NAME: " left out when it has no name).
std::string problemText(const TransferProblem& problem);

}  // namespace k731
