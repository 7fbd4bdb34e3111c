#include "listing/transfer_file.h"

#include <optional>

#include "platform/operation_error.h"
#include "listing/listing_item_reader.h"

namespace k731 {

namespace {

// The identity field whose text replaces the value of record `recordNumber`, or
// nothing when the record is copied as the listing has it.
std::optional<std::string> identityValueFor(int recordNumber, const ControllerIdentity& identity) {
  if (recordNumber == 2) return identity.structureCrcDecimal;
  if (recordNumber >= 20 && recordNumber <= 24) return identity.serialWords[recordNumber - 20];
  if (recordNumber >= 25 && recordNumber <= 29) return identity.modificationWords[recordNumber - 25];
  if (recordNumber == 146) return identity.veText;
  if (recordNumber == 147) return identity.vrefText;
  return std::nullopt;
}

ListingRecord readRecord(ListingItemReader& listing) {
  ListingRecord record;
  record.size = listing.readListingItem();
  record.name = listing.readListingItem();
  record.value = listing.readListingItem();
  return record;
}

}  // namespace

// Editors on Windows put a UTF-8 byte order mark in front of a file they save; it is
// no part of the start address.
std::string_view withoutByteOrderMark(std::string_view listing) {
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  if (listing.starts_with(kUtf8ByteOrderMark)) listing.remove_prefix(kUtf8ByteOrderMark.size());
  return listing;
}

std::string listingFileName(int choice, const ControllerIdentity& identity) {
  std::string name;
  if (choice == 1) {
    name = kListingCodeMx40;
  } else if (choice == 2) {
    name = kListingCodeMx180;
  } else {
    throw OperationError(error_number::kArgumentOutOfRange,
                         "model choice " + std::to_string(choice) + " has no listing file");
  }
  if (!hasBlankListingVariant(identity)) name += "B";
  return name + ".txt";
}

void writeTransferFile(FileSystem& files, const ControllerIdentity& identity, int choice) {
  writeTransferFileFrom(files, identity, listingFileName(choice, identity));
}

void writeTransferFileFrom(FileSystem& files, const ControllerIdentity& identity,
                           const std::string& listingName) {
  // Read the listing before creating the transfer file, so a missing listing leaves
  // the earlier transfer file as it was.
  std::string listingBytes = files.readFile(listingName);
  ListingItemReader listing(withoutByteOrderMark(listingBytes), listingName);
  std::unique_ptr<OutputFile> transfer = files.createFile(kTransferFileName);

  transfer->write(listing.readListingItem() + "\r\n");
  for (int recordNumber = 1; recordNumber <= kTransferRecordCount; ++recordNumber) {
    ListingRecord record = readRecord(listing);
    if (auto value = identityValueFor(recordNumber, identity)) record.value = *value;
    transfer->write(record.size + "," + record.name + "," + record.value + "\r\n");
  }
  transfer->close();
}

}  // namespace k731
