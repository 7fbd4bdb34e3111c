#include "monitor/transfer_check.h"

#include <string>

#include "platform/operation_error.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/read_back_verifier.h"

namespace k731 {

namespace {

OperationError onLine(const OperationError& error, int lineNumber) {
  return OperationError(error.number(), std::string(kTransferFileName) + " line " +
                                            std::to_string(lineNumber) + ": " +
                                            error.diagnostic());
}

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
// and the name read as items the way readRecordToLoad reads them. So a quoted name with more after its closing
// quote, or with a comma inside it, leaves the value to begin elsewhere than after the
// comma the read-back takes. The read-back would then compare a text other than the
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

}  // namespace

void checkTransferFile(FileSystem& files) {
  const std::string transfer = files.readFile(kTransferFileName);
  ListingItemReader asLoaded(transfer, kTransferFileName);
  ListingItemReader asReadBack(transfer, kTransferFileName);
  int lineNumber = 1;
  try {
    readLoadStartAddress(asLoaded);
    readBackStartAddress(asReadBack);
    requireSameEnd(asLoaded, asReadBack, error_number::kTypeMismatch);
    std::string name;
    while (asLoaded.hasUnreadData()) {
      ++lineNumber;
      const ListingItemReader recordStart = asLoaded;
      readRecordToLoad(asLoaded, name);
      std::string line = asReadBack.readLine();
      recordSizeFrom(line);
      recordNameText(line);
      requireSameEnd(asLoaded, asReadBack, error_number::kArgumentOutOfRange);
      requireSameValueText(lineFromLoadedValue(recordStart), line);
    }
  } catch (const OperationError& error) {
    throw onLine(error, lineNumber);
  }
}

}  // namespace k731
