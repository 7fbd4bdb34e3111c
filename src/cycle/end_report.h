#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace k731 {

/// The widest line the loader writes on standard error, "k731-loader: " included, so
/// that no line wraps on an 80-column terminal.
inline constexpr std::size_t kErrorLineWidth = 80;

/// Each line of `report` (lines apart by '\n') after "k731-loader: ", each with its
/// line end, and never cut: a line longer than kErrorLineWidth has its
/// /dev/serial/by-id/ and /dev/serial/by-path/ paths shortened to their last part, and
/// what is still too long goes on over further lines indented by four blanks, broken at
/// a blank (inside a word only when the word alone is wider than a line).
std::string errorLines(std::string_view report);

/// Why a run whose last verdict was "- Verify Failed" ended so: "verify failed: 3
/// differences (A, B, C), see verif.tmp", naming as many of the differing records as
/// fit in one line of standard error, at least the first, and "..." for the rest; the
/// first is cut (with "...") only when it alone is wider than the line.
std::string verifyFailedReport(const std::vector<std::string>& differingNames);
/// The same with every differing record named, for the trace and the records row.
std::string verifyFailedCause(const std::vector<std::string>& differingNames);

/// Why the program ended with `exitStatus` when nothing more is known of it: the end
/// of the keyboard input, a signal; empty for an end that needs no word.
std::string endReportFor(int exitStatus);

/// What a loading cycle had written into its controller when it ended before its
/// verdict: from the first "E" on, the controller holds some records of the listing
/// and, from the first record it did not get, what it held before.
struct PartWrite {
  std::string serialNumber;  ///< as the controller gave it
  int recordsLoaded = 0;     ///< records whose "E" commands were all sent and answered
  int recordsInListing = 0;  ///< records of the transfer file
  std::string port;          ///< the port the controller is on
  /// The backup kept before the first "E" (--backup), as an absolute path when the
  /// working directory is known; empty when none was kept.
  std::string backupPath;
};

/// For standard error, each line within kErrorLineWidth: "controller SN01234567 left
/// part-written: 145 of 154 records loaded" ("not verified" in its place when every
/// record was loaded), and with a backup where it is and the command line that loads it back,
/// indented and continued with " \" so that it can be pasted into a POSIX shell as it is.
std::string partWrittenReport(const PartWrite& write);
/// The same in one line, unwrapped, for the trace: "controller SN01234567 left
/// part-written: 73 of 154 records loaded; its values before loading: PATH".
std::string partWrittenText(const PartWrite& write);
/// The same in one short line, for the error screen's cause row beside the box's cause:
/// "SN01234567 left part-written: 73 of 154 records, backup kept".
std::string partWrittenCause(const PartWrite& write);

}  // namespace k731
