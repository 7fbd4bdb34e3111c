#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace k731 {

// The service records kept with --records DIR: one row per loading cycle in
// DIR/cycles.csv, and for a cycle that reached the verification a copy of its transfer
// file and report. The rows are RFC 4180 CSV in UTF-8 with CR LF line ends.
//
// The controller's texts are 8-bit bytes that need not be UTF-8. Each byte goes into
// the row as the code page 437 glyph the console shows for it, so the row reads as the
// identity screen did and no byte of the controller can end a row early (a line feed
// from the controller is the glyph U+25D9, a NUL a blank).
//
// A text field that a spreadsheet would take for a formula (one beginning with '=',
// '+', '-', '@', a tab or a CR) gets a single quote in front, and so does one that
// begins with a single quote itself, so that one leading quote taken off always gives
// the text back. VREF and VE that read as integers stay numbers.

/// The service records' file in the records directory.
inline constexpr const char* kCycleRecordsFileName = "cycles.csv";

/// A moment of the workstation's wall clock: local date and time, and the offset from
/// UTC in force then, in seconds east of Greenwich.
struct LocalTime {
  int year = 1970;
  int month = 1;  ///< 1 to 12
  int day = 1;    ///< 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;  ///< 0 to 60 (a leap second)
  long offsetSeconds = 0;
};

/// The local time of `moment` in the workstation's time zone (TZ, as the C library
/// reads it). Never fails: a moment the C library cannot break down is the epoch in UTC.
LocalTime localTimeOf(std::time_t moment);
/// The local time now.
LocalTime localTimeNow();

/// ISO 8601 extended form with the offset, "2026-12-24T10:15:03+01:00"; UTC is
/// "+00:00". An offset with seconds (only historic zones have one) loses the seconds.
std::string isoText(const LocalTime& time);
/// ISO 8601 basic form for file names, "20261224T101503+0100": no colons, which some
/// file systems refuse, and names still sort by local time.
std::string fileNameTimeText(const LocalTime& time);

/// How a recorded cycle ended.
enum class CycleOutcome {
  kVerifyOk,      ///< the verdict "- Verify OK"
  kVerifyFailed,  ///< the verdict "- Verify Failed"
  kErrorBox,      ///< an error box; its number goes with it
  kAborted,       ///< the controller stopped the loading with ESC
  kInterrupted,   ///< a signal, or the end of keyboard input, ended the program
  kNoResponse,    ///< "CONTROLLER DOES NOT RESPOND" ended the program
  kIdentified,    ///< --identify: the identity was read, nothing written
  kRefused,       ///< "PARAMETER LISTING NOT RECOGNIZED" ended the program
};

/// What a cycle was asked to do.
enum class CycleKind {
  kLoad,        ///< load the listing and verify it (the default)
  kVerifyOnly,  ///< --verify-only: verify without writing
  kIdentify,    ///< --identify: read the identity only
};

/// "load", "verify-only", "identify".
std::string cycleKindText(CycleKind kind);

/// "verify-ok", "verify-failed", "error NN" with the box's `errorNumber`, "aborted",
/// "interrupted", "no-response", "identified", "refused".
std::string outcomeText(CycleOutcome outcome, int errorNumber = 0);

/// What one loading cycle did, as its row records it. Controller texts hold the bytes
/// as received, and those not read yet are empty; the workstation's texts (port,
/// listing file, names of files) as the loader used them.
struct ServiceRecord {
  LocalTime start;
  LocalTime end;
  /// From the start to the end on the steady clock, which a wall clock set back or
  /// forward does not move.
  std::chrono::milliseconds duration{0};
  std::string port;
  std::string listingCode;        ///< register 407, 7 characters: the code and its variant
  std::string serialNumber;       ///< register 323, all 10 characters
  std::string structureCrc;       ///< register 404, 4 characters
  std::string modificationLevel;  ///< register 325, all 10 characters
  std::string vref;               ///< register 311, 3 characters
  std::string ve;                 ///< register 310, 3 characters
  int modelChoice = 0;            ///< 1 MX40, 2 MX180; 0 while not chosen
  std::string listingFile;        ///< empty while no model is chosen
  /// Records whose "E" commands were all sent and answered: part of the memory was
  /// overwritten as soon as this is above 0.
  int recordsLoaded = 0;
  /// Records found different by a read-back that ran to its end; empty while none did.
  std::optional<int> differences;
  CycleOutcome outcome = CycleOutcome::kInterrupted;
  int errorNumber = 0;  ///< the box's number, for kErrorBox
  CycleKind kind = CycleKind::kLoad;
  std::string backupFile;  ///< the backup kept before loading (--backup); empty: none
  std::string loaderVersion;  ///< as --version gives it: "k731-loader 1.0.0"
  /// The kept copies of the transfer file and the report: the name given to each, or
  /// "error NN" when it could not be kept; empty when the cycle had none to keep.
  std::string transferCopy;
  std::string reportCopy;
  /// --force loaded a backup of another controller than this one.
  bool forced = false;
  /// The workstation's host name, so the rows of several benches in one records
  /// directory say where each cycle ran; empty when the system could not tell.
  std::string workstation;
  /// Why the cycle did not end well, whole: the box's number, meaning and diagnostic,
  /// the signal, the silent register, the refused code, the differing records; lines
  /// of it ('\n' apart) join with "; ". Empty for "- Verify OK" and an identification.
  std::string cause;
};

/// The first row of a new records file, naming the columns; ends with CR LF.
std::string serviceRecordHeader();
/// The row of `record`, in the columns of the header; ends with CR LF. No field holds
/// a CR or LF, so a line end in the file always ends a row.
std::string serviceRecordRow(const ServiceRecord& record);

/// `text` as a spreadsheet shows it as text, not as a formula: with a single quote in
/// front when it begins with '=', '+', '-', '@', a tab, a CR or a single quote.
std::string spreadsheetSafe(std::string text);
/// Seconds to one decimal, rounded half up: "7.3", "0.0", "125.0".
std::string durationText(std::chrono::milliseconds duration);

/// One CSV field from UTF-8 text: quoted when it holds a comma, a quote, CR or LF,
/// with each quote doubled; otherwise as it is.
std::string csvField(std::string_view utf8);
/// The controller's bytes as UTF-8: every byte as its code page 437 glyph.
std::string controllerText(std::string_view bytes);
/// A text of the workstation (a device path, a file name) as UTF-8: kept as it is when
/// it is UTF-8 without control characters, otherwise shown byte by byte as controller
/// texts are, so the file stays UTF-8 and a row stays one line.
std::string workstationText(std::string_view bytes);

/// `bytes` fit for a file name: every byte other than an ASCII letter, a digit, '-'
/// and '_' becomes '_'. The length stays.
std::string fileNameSafe(std::string_view bytes);
/// The name both kept copies of a cycle start with: "<start>-<serial>", the start in
/// fileNameTimeText, the serial number made file-name-safe; the `take`-th name that
/// can be given (from 1) has "-<take>" after it from the second on, for a cycle whose
/// first names are held by another that began in the same second.
std::string keptCopyStem(const LocalTime& start, std::string_view serialNumber, int take = 1);
/// How the kept copy of the cycle's transfer file ends: "<stem>.transfer.txt".
inline constexpr std::string_view kKeptTransferEnding = ".transfer.txt";
/// How the kept copy of the cycle's verification report ends: "<stem>.verif.txt".
inline constexpr std::string_view kKeptReportEnding = ".verif.txt";
/// The backup of the controller's values before loading (--backup):
/// "<start>-<serial>.before.txt".
std::string keptBackupName(const LocalTime& start, std::string_view serialNumber);

}  // namespace k731
