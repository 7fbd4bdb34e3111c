#include "monitor/listing_read_back.h"

#include "console/console.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/read_back_verifier.h"
#include "platform/hex.h"
#include "platform/operation_error.h"

namespace k731 {

ListingReadBack::ListingReadBack(std::string startAddressLine)
    : listing_(std::move(startAddressLine) + "\r\n") {}

void ListingReadBack::add(std::string_view recordLine, unsigned address,
                          std::string_view readBack, bool unreadable) {
  const std::string_view expected = expectedValueText(recordLine);
  listing_ += recordLine.substr(0, recordLine.size() - expected.size());
  listing_ += readBack;
  listing_ += "\r\n";
  if (unreadable && firstUnreadable_.empty()) {
    firstUnreadable_ = std::string(recordNameText(recordLine)) + " at " + hexDigits(address, 4);
  }
}

std::string ListingReadBack::listingText() const {
  if (!firstUnreadable_.empty()) {
    throw OperationError(error_number::kDeviceFault,
                         "record " + firstUnreadable_ +
                             " gave no readable reply to \"R\"; the backup is not kept");
  }
  return listing_;
}

ListingReadBack readListingBack(FileSystem& files, MonitorCommands& monitor, Console& console) {
  const std::string transfer = files.readFile(kTransferFileName);
  ListingItemReader reader(transfer, kTransferFileName);
  const std::string startLine = reader.readLine();
  unsigned address = startAddressFrom(startLine);
  ListingReadBack readBack(startLine);
  while (reader.hasUnreadData()) {
    console.write(".");
    const std::string line = reader.readLine();
    const int size = recordSizeFrom(line);
    const std::string value =
        monitor.readValue(size, address, MonitorCommands::ByteReading::kConfirmed);
    readBack.add(line, address, value, monitor.lastReadUnreadable());
    address = static_cast<unsigned>(address + size) & 0xFFFFu;
  }
  return readBack;
}

}  // namespace k731
