#include "monitor/transfer_check.h"

#include <memory>
#include <string>

#include "platform/operation_error.h"
#include "platform/terminal_safe_text.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/monitor_commands.h"
#include "monitor/read_back_verifier.h"

namespace k731 {

namespace {

// The loader reads items, the read-back whole lines. Where the loader's items of a
// record end elsewhere than the line, its later records take fields of their
// neighbours and go to shifted addresses, while the read-back compares other texts.
void requireSameEnd(const ListingItemReader& asLoaded, const ListingItemReader& asReadBack,
                    int errorNumber) {
  if (asLoaded.offset() != asReadBack.offset()) {
    throw OperationError(errorNumber, "the loader would read this line's items into the next line");
  }
}

// The rest of the record's line from where the loader's value item begins, the size
// and the name read as items the way readRecordToLoad reads them. So a quoted name
// with more after its closing quote, or with a comma inside it, leaves the value to
// begin elsewhere than after the comma the read-back takes. The read-back would then compare a text other than the
// one loaded, and call a right loading wrong or a wrong one right.
std::string lineFromLoadedValue(ListingItemReader asLoaded) {
  asLoaded.readNumberItem();
  asLoaded.readListingItem();
  return asLoaded.readLine();
}

void requireSameValueText(std::string_view lineFromValue, std::string_view line) {
  if (lineFromValue != expectedValueText(line)) {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "the loader would take this record's value from elsewhere in the line "
                         "than the read-back (see the quotes of its name)");
  }
}


// The values a record of `size` (0, 1 or 2) reads back as: 0 up to its bytes all set,
// as the read-back renders them. A 4-byte record holds every value the loader takes.
std::string heldRange(int size) {
  return "0 to " + readBackText(std::string(static_cast<std::size_t>(size), '\xFF'));
}

// What the loader stores for the record, rendered as the read-back renders it and
// compared as the verification compares: a record that fails here reads back
// different however right the controller's memory is, so it is never sent.
void requireReadsBack(const RecordToLoad& record, std::string_view line) {
  const std::string_view expected = expectedValueText(line);
  const std::string readBack = readBackText(storedBytes(record.size, record.value));
  if (readsBackAsExpected(expected, readBack)) return;
  const std::string value = "value " + shownTransferText(expected);
  const std::string never = "; it would read back as " + readBack + " and never verify";
  if (!comparedAsNumber(expected)) {
    throw OperationError(error_number::kTypeMismatch, value + " is no whole decimal number" + never);
  }
  throw OperationError(error_number::kNumberTooLarge,
                       value + " does not fit " + std::to_string(record.size) +
                           (record.size == 1 ? " byte (" : " bytes (") +
                           heldRange(record.size) + ")" + never);
}

// Both readings of the transfer text, from the start of line `lineNumber` on, so that
// after a line with a problem the judging goes on at the next line. Both read the
// lines before it whole, as the read-back does, so their places (and the places a
// failure names) count from the start of the file.
struct Readings {
  Readings(std::string_view transfer, int lineNumber)
      : asLoaded(transfer, kTransferFileName), asReadBack(transfer, kTransferFileName) {
    for (int line = 1; line < lineNumber && asReadBack.hasUnreadData(); ++line) {
      asLoaded.readLine();
      asReadBack.readLine();
    }
  }
  ListingItemReader asLoaded;
  ListingItemReader asReadBack;
};

class TransferJudge {
 public:
  TransferJudge(std::string_view transfer,
                const std::function<void(const TransferProblem&)>& onProblem)
      : transfer_(transfer), onProblem_(onProblem) {}

  TransferSummary judge() {
    auto readings = std::make_unique<Readings>(transfer_, 1);
    bool inStep = judgeStartAddress(*readings);
    for (;;) {
      // After a problem both readings go on from the next line, as the read-back does.
      if (!inStep) readings = std::make_unique<Readings>(transfer_, lineNumber_ + 1);
      if (!readings->asLoaded.hasUnreadData()) return summary_;
      inStep = judgeRecord(*readings);
    }
  }

 private:
  // True when line 1 passes; after a problem it has been read back whole.
  bool judgeStartAddress(Readings& readings) {
    const std::size_t lineStart = readings.asReadBack.offset();
    try {
      const std::uint16_t start = readLoadStartAddress(readings.asLoaded);
      readBackStartAddress(readings.asReadBack);
      requireSameEnd(readings.asLoaded, readings.asReadBack, error_number::kTypeMismatch);
      summary_.startAddress = start;
      return true;
    } catch (const OperationError& error) {
      tell(error, {});
    }
    const bool lineRead = readings.asReadBack.offset() != lineStart;
    if (!lineRead && readings.asReadBack.hasUnreadData()) readings.asReadBack.readLine();
    return false;
  }

  // True when the record passes; after a problem its line has been read back whole.
  bool judgeRecord(Readings& readings) {
    ++lineNumber_;
    ++summary_.records;
    std::string name;
    bool lineRead = false;
    try {
      const ListingItemReader recordStart = readings.asLoaded;
      const RecordToLoad record = readRecordToLoad(readings.asLoaded, name);
      const std::string line = readings.asReadBack.readLine();
      lineRead = true;
      recordSizeFrom(line);
      recordNameText(line);
      requireSameEnd(readings.asLoaded, readings.asReadBack, error_number::kArgumentOutOfRange);
      requireSameValueText(lineFromLoadedValue(recordStart), line);
      requireReadsBack(record, line);
      summary_.bytes += record.size;
      return true;
    } catch (const OperationError& error) {
      tell(error, name);
    }
    if (!lineRead && readings.asReadBack.hasUnreadData()) readings.asReadBack.readLine();
    return false;
  }

  void tell(const OperationError& error, const std::string& name) {
    ++summary_.problems;
    onProblem_(TransferProblem{lineNumber_, name, error.number(), error.diagnostic()});
  }

  std::string_view transfer_;
  const std::function<void(const TransferProblem&)>& onProblem_;
  TransferSummary summary_;
  int lineNumber_ = 1;
};

}  // namespace

TransferSummary judgeTransferText(std::string_view transfer,
                                  const std::function<void(const TransferProblem&)>& onProblem) {
  return TransferJudge(transfer, onProblem).judge();
}

std::string problemText(const TransferProblem& problem) {
  std::string text = std::string(kTransferFileName) + " line " +
                     std::to_string(problem.lineNumber) + ": ";
  if (!problem.recordName.empty()) {
    text += "record " + terminalSafeText(problem.recordName) + ": ";
  }
  return text + problem.what;
}

void checkTransferFile(FileSystem& files) {
  const std::string transfer = files.readFile(kTransferFileName);
  judgeTransferText(transfer, [](const TransferProblem& problem) {
    throw OperationError(problem.errorNumber, problemText(problem));
  });
}

}  // namespace k731
