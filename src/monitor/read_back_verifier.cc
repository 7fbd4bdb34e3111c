#include "monitor/read_back_verifier.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "console/console.h"

#include "platform/operation_error.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"

namespace k731 {

namespace {

constexpr std::size_t kNameColumnsEnd = 40;
constexpr std::size_t kExpectedColumnsEnd = 48;
constexpr std::size_t kValueCommaSearchStart = 2;  // the line's 3rd character

void padTo(std::string& line, std::size_t length) {
  if (line.size() < length) line.append(length - line.size(), ' ');
}

// Where the expected value begins, or npos when the line has no comma from its 3rd
// character on.
std::size_t valueComma(std::string_view line) {
  return line.find(',', kValueCommaSearchStart);
}

// An integer value text as the read-back renders the number (a minus sign for a
// negative one, the digits without leading zeros), or nothing when the text is not
// blanks, an optional sign, digits and blanks. The loader reads "050", " 99", "99 "
// and "+232" as 50, 99, 99 and 232, so those are what comes back from a controller
// loaded right (a VE or VREF setting comes as three characters, padded either side).
std::optional<std::string> integerRendering(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return std::nullopt;
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  std::string_view digits = text.substr(at);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  std::string rendering = negative && digits != "0" ? "-" : "";
  rendering += digits;
  return rendering;
}

std::string headerLine(std::string_view lastLoadedName) {
  return "Esito comparazione : ----- File: " + std::string(lastLoadedName) +
         " con Convertitore ----------";
}

// The count between a blank and a blank, then the blank that begins " differenze".
std::string countLine(int differenceCount) {
  return "                         Riscontrate " + std::to_string(differenceCount) +
         "  differenze";
}

void writeReportLine(OutputFile& report, std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  report.write(bytes);
}

// Reads the record back from `address` on and moves the address past it. A record
// with a byte that gave no readable reply never counts as equal: the text read is not
// what the controller holds, and the report says so in place of a value.
bool recordDiffers(std::string_view line, unsigned& address, MonitorCommands& monitor,
                   OutputFile& report, std::optional<ListingReadBack>* readBacks,
                   std::vector<std::string>* differingNames) {
  int size = recordSizeFrom(line);
  // What is kept as a backup must be what the controller holds: each byte read until
  // two readings agree. A verdict alone takes each byte's first readable reply.
  const auto reading = readBacks != nullptr ? MonitorCommands::ByteReading::kConfirmed
                                            : MonitorCommands::ByteReading::kOnce;
  std::string readBack = monitor.readValue(size, address, reading);
  std::string_view expected = expectedValueText(line);
  // A reply digit turned into another reads as a value that differs: a record found
  // different is read again, each byte until two readings agree, before it is told.
  if (reading == MonitorCommands::ByteReading::kOnce && !monitor.lastReadUnreadable() &&
      !readsBackAsExpected(expected, readBack)) {
    readBack = monitor.readValue(size, address, MonitorCommands::ByteReading::kConfirmed);
  }
  if (readBacks != nullptr) {
    (*readBacks)->add(line, address, readBack, monitor.lastReadUnreadable());
  }
  address = static_cast<unsigned>(address + size) & 0xFFFFu;
  if (monitor.lastReadUnreadable()) {
    readBack = kUnreadableText;
  } else if (readsBackAsExpected(expected, readBack)) {
    return false;
  }
  const std::string_view name = recordNameText(line);
  writeReportLine(report, differenceLine(name, expected, readBack));
  if (differingNames != nullptr) differingNames->emplace_back(name);
  return true;
}

}  // namespace

std::string differenceLine(std::string_view name, std::string_view expected,
                           std::string_view readBack) {
  std::string line = "   " + std::string(name);
  padTo(line, kNameColumnsEnd);
  line += ' ';
  line += expected;
  padTo(line, kExpectedColumnsEnd);
  line += " --      ";
  line += readBack;
  return line;
}

std::uint16_t readBackStartAddress(ListingItemReader& transfer) {
  return startAddressFrom(transfer.readLine());
}

bool readsBackAsExpected(std::string_view expected, std::string_view readBack) {
  if (std::optional<std::string> number = integerRendering(expected)) return *number == readBack;
  return expected == readBack;
}

bool comparedAsNumber(std::string_view expected) { return integerRendering(expected).has_value(); }

std::string_view expectedValueText(std::string_view line) {
  std::size_t comma = valueComma(line);
  return comma == std::string_view::npos ? line : line.substr(comma + 1);
}

std::string_view recordNameText(std::string_view line) {
  std::size_t first = line.find(',');
  std::size_t value = valueComma(line);
  if (value == std::string_view::npos || value <= first) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "record line without a name between two commas: " +
                             shownTransferText(line));
  }
  return line.substr(first + 1, value - first - 1);
}

int verifyListing(FileSystem& files, MonitorCommands& monitor, Console& console,
                  const std::string& lastLoadedName,
                  const std::function<void()>& closeAllChannels,
                  const std::function<void(int differenceCount)>& beforeVerdict,
                  std::optional<ListingReadBack>* readBack,
                  std::vector<std::string>* differingNames) {
  console.writeLine("");
  console.writeLine("- Verifying Parameter Listin on controller");
  const std::string transfer = files.readFile(kTransferFileName);
  std::unique_ptr<OutputFile> report = files.createFile(kReportFileName);
  ListingItemReader reader(transfer, kTransferFileName);
  const std::string startLine = reader.readLine();
  unsigned address = startAddressFrom(startLine);
  if (readBack != nullptr) readBack->emplace(startLine);
  writeReportLine(*report, headerLine(lastLoadedName));
  for (int empty = 0; empty < 3; ++empty) writeReportLine(*report, "");
  int differenceCount = 0;
  while (reader.hasUnreadData()) {
    console.write(".");
    if (recordDiffers(reader.readLine(), address, monitor, *report, readBack, differingNames)) {
      ++differenceCount;
    }
  }
  writeReportLine(*report, "");
  writeReportLine(*report, countLine(differenceCount));
  report->close();
  report.reset();
  closeAllChannels();
  if (beforeVerdict) beforeVerdict(differenceCount);
  console.writeLine("");
  if (differenceCount == 0) {
    console.writeLine("- Verify OK");
  } else {
    console.writeLine("- Verify Failed");
    console.beep();
  }
  return differenceCount;
}

}  // namespace k731
