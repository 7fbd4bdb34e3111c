#include "cycle/service_record.h"

#include <cstdio>
#include <cstdlib>

#include "console/cp437.h"

namespace k731 {

namespace {

unsigned char byteAt(std::string_view text, std::size_t index) {
  return static_cast<unsigned char>(text[index]);
}

// The length of the well-formed UTF-8 sequence that `text` begins with, 0 when it
// begins with none: overlong forms, surrogates and code points past U+10FFFF are not
// well-formed.
std::size_t utf8SequenceLength(std::string_view text) {
  const unsigned char lead = byteAt(text, 0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byteAt(text, 1) < secondLow || byteAt(text, 1) > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byteAt(text, i) < 0x80 || byteAt(text, i) > 0xBF) return 0;
  }
  return length;
}

// Well-formed UTF-8 holding no C0 or C1 control character and no DEL.
bool isPlainUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    const unsigned char lead = byteAt(text, 0);
    if (lead < 0x20 || lead == 0x7F) return false;
    if (lead == 0xC2 && byteAt(text, 1) < 0xA0) return false;
    text.remove_prefix(length);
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

std::string keptCopyName(const LocalTime& start, std::string_view serialNumber,
                         std::string_view kind) {
  return fileNameTimeText(start) + "-" + fileNameSafe(serialNumber) + std::string(kind);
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
  }
  return "interrupted";
}

std::string serviceRecordHeader() {
  return "start,end,port,listing_code,serial_number,structure_crc,modification_level,"
         "vref,ve,model,listing_file,records_loaded,differences,outcome\r\n";
}

std::string serviceRecordRow(const ServiceRecord& record) {
  const std::string fields[] = {
      isoText(record.start),
      isoText(record.end),
      workstationText(record.port),
      controllerText(record.listingCode),
      controllerText(record.serialNumber),
      controllerText(record.structureCrc),
      controllerText(record.modificationLevel),
      controllerText(record.vref),
      controllerText(record.ve),
      modelName(record.modelChoice),
      workstationText(record.listingFile),
      std::to_string(record.recordsLoaded),
      std::to_string(record.differences),
      outcomeText(record.outcome, record.errorNumber),
  };
  std::string row;
  for (const std::string& field : fields) {
    if (!row.empty()) row += ',';
    row += csvField(field);
  }
  return row + "\r\n";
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

std::string keptTransferName(const LocalTime& start, std::string_view serialNumber) {
  return keptCopyName(start, serialNumber, ".transfer.txt");
}

std::string keptReportName(const LocalTime& start, std::string_view serialNumber) {
  return keptCopyName(start, serialNumber, ".verif.txt");
}

std::string keptBackupName(const LocalTime& start, std::string_view serialNumber) {
  return keptCopyName(start, serialNumber, ".before.txt");
}

}  // namespace k731
