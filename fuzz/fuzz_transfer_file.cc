// Fuzzes the writing of the transfer file from arbitrary listing bytes. Writing either
// fails with error 62 (the listing ends before its 463rd item) or gives the header
// line and 154 record lines, each ended by CR LF, with the controller's identity
// values as the values of the substituted records. A listing without double quotes
// can hold no CR or LF inside an item, so its transfer file has exactly 155 lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_file_system.h"
#include "platform/operation_error.h"
#include "fuzz/fuzz_check.h"
#include "listing/transfer_file.h"

namespace {

using k731::OperationError;
using k731::fuzz::check;

// Identity values no listing item is likely to hold, so a substitution that lands on
// the wrong record shows.
k731::ControllerIdentity testIdentity() {
  k731::ControllerIdentity identity;
  identity.listingCode = "518244 ";
  identity.structureCrcDecimal = "6703";
  identity.serialWords = {"12337", "12851", "13365", "13879", "14393"};
  identity.modificationWords = {"8224", "16706", "0", "65535", "32768"};
  identity.veText = " 07";
  identity.vrefText = "0 5";
  return identity;
}

// The value each substituted record must carry, by record number; empty for the others.
std::string substitutedValue(int recordNumber, const k731::ControllerIdentity& identity) {
  if (recordNumber == 2) return identity.structureCrcDecimal;
  if (recordNumber >= 20 && recordNumber <= 24) return identity.serialWords[recordNumber - 20];
  if (recordNumber >= 25 && recordNumber <= 29) return identity.modificationWords[recordNumber - 25];
  if (recordNumber == 146) return identity.veText;
  if (recordNumber == 147) return identity.vrefText;
  return {};
}

std::vector<std::string> linesOf(std::string_view file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
    lines.emplace_back(file.substr(start, end - start));
  }
  check(start == file.size(), "the transfer file does not end with CR LF", file);
  return lines;
}

void checkWholeTransferFile(std::string_view listing, std::string_view transfer,
                            const k731::ControllerIdentity& identity) {
  std::vector<std::string> lines = linesOf(transfer);
  check(lines.size() >= 155, "the transfer file has fewer than 155 lines", transfer);
  if (listing.find('"') != std::string_view::npos) return;
  check(lines.size() == 155, "a listing without quotes gave other than 155 lines", transfer);
  for (int recordNumber = 1; recordNumber <= k731::kTransferRecordCount; ++recordNumber) {
    const std::string& line = lines[static_cast<std::size_t>(recordNumber)];
    check(std::count(line.begin(), line.end(), ',') == 2, "a record line has other than two commas", line);
    std::string value = substitutedValue(recordNumber, identity);
    if (value.empty()) continue;
    check(line.size() > value.size() && line.compare(line.size() - value.size(), value.size(), value) == 0 &&
              line[line.size() - value.size() - 1] == ',',
          "a substituted record does not end with the identity value", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view listing = k731::fuzz::asText(data, size);
  k731::InMemoryFileSystem files;
  files.files["518244.txt"] = std::string(listing);
  k731::ControllerIdentity identity = testIdentity();
  try {
    k731::writeTransferFile(files, identity, 1);
  } catch (const OperationError& error) {
    check(error.number() == k731::error_number::kInputPastEnd, "writing failed with an error other than 62",
          listing);
    auto transfer = files.files.find(k731::kTransferFileName);
    check(transfer != files.files.end(), "a short listing left no transfer file", listing);
    std::vector<std::string> lines = linesOf(transfer->second);
    check(listing.find('"') != std::string_view::npos || lines.size() < 155,
          "a listing without quotes failed after all 155 lines", listing);
    return 0;
  }
  check(files.files["518244.txt"] == listing, "the listing file was changed", listing);
  checkWholeTransferFile(listing, files.files[k731::kTransferFileName], identity);
  return 0;
}
