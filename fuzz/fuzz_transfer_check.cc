// Fuzzes the check of the transfer file against the loader's and the read-back's own
// readings of the same bytes. The check fails only with 62, 13, 6 or 5. A file it
// passes is read by the loader and by the read-back without a failure, with the same
// start address, the same records of the same sizes, and, when the read-back's value
// text is an integer, the loader storing that very number and the read-back calling
// it right exactly when the record's size holds it; and every record of it reads back
// as its text says from a controller that stored what the loader sent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fake_file_system.h"
#include "platform/operation_error.h"
#include "fuzz/fuzz_check.h"
#include "listing/listing_item_reader.h"
#include "listing/transfer_file.h"
#include "monitor/listing_loader.h"
#include "monitor/read_back_verifier.h"
#include "monitor/transfer_check.h"

namespace {

using k731::fuzz::check;

bool passesTheCheck(std::string_view transfer) {
  k731::InMemoryFileSystem files;
  files.files[k731::kTransferFileName] = std::string(transfer);
  try {
    k731::checkTransferFile(files);
  } catch (const k731::OperationError& error) {
    int number = error.number();
    check(number == 62 || number == 13 || number == 6 || number == 5,
          "the check failed with another error", transfer);
    return false;
  }
  return true;
}

// The decimal text a controller that stored `value` in a record of `size` reads back.
std::string readBackOf(int size, std::int32_t value) {
  auto pattern = static_cast<std::uint32_t>(value);
  if (size == 0) return "0";
  if (size == 1) return std::to_string(pattern & 0xFFu);
  if (size == 2) return std::to_string(pattern & 0xFFFFu);
  return std::to_string(value);
}

// Blanks, an optional sign, digits and blanks. The check has passed, so the loader
// found the number within 32 bits, however many leading zeros it has.
bool isIntegerText(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  if (text[at] == '+' || text[at] == '-') ++at;
  std::string_view digits = text.substr(at, text.find_last_not_of(' ') + 1 - at);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

void checkRecord(std::string_view line, const k731::RecordToLoad& loaded) {
  check(k731::recordSizeFrom(line) == loaded.size, "the two readings take other sizes", line);
  k731::recordNameText(line);
  std::string_view expected = k731::expectedValueText(line);
  std::string readBack = readBackOf(loaded.size, loaded.value);
  bool storedRight = readBack == std::to_string(loaded.value);
  if (isIntegerText(expected)) {
    check(k731::readsBackAsExpected(expected, std::to_string(loaded.value)),
          "the read-back expects another number than the loader stores", line);
    check(k731::readsBackAsExpected(expected, readBack) == storedRight,
          "an integer text is judged otherwise than the value the loader stored", line);
  } else {
    check(k731::readsBackAsExpected(expected, readBack) == (expected == readBack),
          "a text that is no integer is not compared byte for byte", line);
  }
  check(k731::readsBackAsExpected(expected, readBack),
        "the check passed a record that could never read back as written", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view transfer = k731::fuzz::asText(data, size);
  if (!passesTheCheck(transfer)) return 0;
  // From here on any failure escapes as an exception, which libFuzzer reports.
  k731::ListingItemReader asLoaded(transfer);
  k731::ListingItemReader asReadBack(transfer);
  check(k731::readLoadStartAddress(asLoaded) == k731::readBackStartAddress(asReadBack),
        "the two readings take other start addresses", transfer);
  std::string name;
  while (asLoaded.hasUnreadData()) {
    check(asReadBack.hasUnreadData(), "the loader reads a record the read-back does not", transfer);
    k731::RecordToLoad loaded = k731::readRecordToLoad(asLoaded, name);
    checkRecord(asReadBack.readLine(), loaded);
  }
  check(!asReadBack.hasUnreadData(), "the read-back reads a record the loader does not", transfer);
  return 0;
}
