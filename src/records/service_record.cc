#include "records/service_record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "console/cp437.h"
#include "platform/utf8.h"

namespace k731 {

namespace {

// Well-formed UTF-8 holding no C0 or C1 control character and no DEL.
bool isPlainUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::optional<Utf8Character> character = leadingUtf8Character(text);
    if (!character || isControlCharacter(character->codePoint)) return false;
    text.remove_prefix(character->length);
  }
  return true;
}

std::string offsetText(long offsetSeconds, bool withColon) {
  const long magnitude = std::labs(offsetSeconds);
  char hours[8];
  char minutes[8];
  std::snprintf(hours, sizeof hours, "%02ld", magnitude / 3600 % 100);
  std::snprintf(minutes, sizeof minutes, "%02ld", magnitude % 3600 / 60);
  return std::string(offsetSeconds < 0 ? "-" : "+") + hours + (withColon ? ":" : "") + minutes;
}

std::string modelName(int choice) {
  switch (choice) {
    case 1:
      return "MX40";
    case 2:
      return "MX180";
    default:
      return {};
  }
}

// VREF and VE as the loader reads them: an optional sign and decimal digits only.
bool isIntegerText(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A controller's text meant as a number: left as a number when it reads as one.
std::string controllerNumber(std::string_view bytes) {
  return isIntegerText(bytes) ? std::string(bytes) : spreadsheetSafe(controllerText(bytes));
}

// The listing code without its variant character, and the variant, empty when blank.
constexpr std::size_t kListingCodeLength = 6;

std::string listingCodeOnly(std::string_view code) {
  return spreadsheetSafe(controllerText(code.substr(0, kListingCodeLength)));
}

std::string listingVariant(std::string_view code) {
  if (code.size() <= kListingCodeLength) return {};
  const std::string_view variant = code.substr(kListingCodeLength);
  if (variant.find_first_not_of(' ') == std::string_view::npos) return {};
  return spreadsheetSafe(controllerText(variant));
}

std::string shownController(std::string_view bytes) {
  return spreadsheetSafe(controllerText(bytes));
}

std::string shownWorkstation(std::string_view bytes) {
  return spreadsheetSafe(workstationText(bytes));
}

// A cause of several lines stays one field of one row, and readable text.
std::string shownCause(std::string_view cause) {
  std::string joined;
  for (char c : cause) {
    if (c == '\n') {
      joined += "; ";
    } else {
      joined += c;
    }
  }
  return shownWorkstation(joined);
}

}  // namespace

std::string isoText(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text + offsetText(time.offsetSeconds, true);
}

std::string fileNameTimeText(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text + offsetText(time.offsetSeconds, false);
}

std::string cycleKindText(CycleKind kind) {
  switch (kind) {
    case CycleKind::kLoad:
      return "load";
    case CycleKind::kVerifyOnly:
      return "verify-only";
    case CycleKind::kIdentify:
      return "identify";
  }
  return "load";
}

std::string outcomeText(CycleOutcome outcome, int errorNumber) {
  switch (outcome) {
    case CycleOutcome::kVerifyOk:
      return "verify-ok";
    case CycleOutcome::kVerifyFailed:
      return "verify-failed";
    case CycleOutcome::kErrorBox:
      return "error " + std::to_string(errorNumber);
    case CycleOutcome::kAborted:
      return "aborted";
    case CycleOutcome::kInterrupted:
      return "interrupted";
    case CycleOutcome::kNoResponse:
      return "no-response";
    case CycleOutcome::kIdentified:
      return "identified";
    case CycleOutcome::kRefused:
      return "refused";
  }
  return "interrupted";
}

std::string serviceRecordHeader() {
  return "start,end,port,listing_code,serial_number,structure_crc,modification_level,"
         "vref,ve,model,listing_file,records_loaded,differences,outcome,"
         "variant,duration_s,kind,backup_file,loader_version,transfer_copy,report_copy,"
         "forced,workstation,cause\r\n";
}

std::string serviceRecordRow(const ServiceRecord& record) {
  const std::string fields[] = {
      isoText(record.start),
      isoText(record.end),
      shownWorkstation(record.port),
      listingCodeOnly(record.listingCode),
      shownController(record.serialNumber),
      shownController(record.structureCrc),
      shownController(record.modificationLevel),
      controllerNumber(record.vref),
      controllerNumber(record.ve),
      modelName(record.modelChoice),
      shownWorkstation(record.listingFile),
      std::to_string(record.recordsLoaded),
      record.differences ? std::to_string(*record.differences) : std::string(),
      outcomeText(record.outcome, record.errorNumber),
      listingVariant(record.listingCode),
      durationText(record.duration),
      cycleKindText(record.kind),
      shownWorkstation(record.backupFile),
      shownWorkstation(record.loaderVersion),
      shownWorkstation(record.transferCopy),
      shownWorkstation(record.reportCopy),
      record.forced ? "yes" : "",
      shownWorkstation(record.workstation),
      shownCause(record.cause),
  };
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty()) row += ',';
    row += csvField(field);
  }
  return row + "\r\n";
}

std::string spreadsheetSafe(std::string text) {
  if (text.empty() || std::string_view("=+-@\t\r'").find(text[0]) == std::string_view::npos) {
    return text;
  }
  return "'" + text;
}

std::string durationText(std::chrono::milliseconds duration) {
  const long long tenths = (std::max<long long>(0, duration.count()) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string csvField(std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(utf8);
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string controllerText(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) appendCp437Glyph(text, static_cast<unsigned char>(byte));
  return text;
}

std::string workstationText(std::string_view bytes) {
  return isPlainUtf8(bytes) ? std::string(bytes) : controllerText(bytes);
}

std::string fileNameSafe(std::string_view bytes) {
  std::string safe(bytes);
  for (char& c : safe) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!kept) c = '_';
  }
  return safe;
}

std::string keptCopyStem(const LocalTime& start, std::string_view serialNumber, int take) {
  std::string stem = fileNameTimeText(start) + "-" + fileNameSafe(serialNumber);
  return take <= 1 ? stem : stem + "-" + std::to_string(take);
}

std::string keptBackupName(const LocalTime& start, std::string_view serialNumber) {
  return keptCopyStem(start, serialNumber) + ".before.txt";
}

}  // namespace k731
