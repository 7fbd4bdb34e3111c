// Fuzzes the writing of the transfer file from arbitrary listing bytes. Writing either
// fails with error 62 (the listing ends before its 463rd item) or gives the header
// line and 154 record lines, each ended by CR LF, with the controller's identity
// values as the values of 13 records: written for two identities, the two files differ in
// those values and nowhere else. A listing without double quotes can hold no CR or LF
// inside an item, so its transfer file has exactly 155 lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// Two identities with no value in common, so every substituted record differs between
// the two transfer files written from one listing, and every other record is the same.
k731::ControllerIdentity testIdentity(char variant) {
  k731::ControllerIdentity identity;
  identity.listingCode = "518244 ";
  const std::string tag(1, variant);
  identity.structureCrcDecimal = "6703" + tag;
  identity.serialWords = {"12337" + tag, "12851" + tag, "13365" + tag, "13879" + tag, "14393" + tag};
  identity.modificationWords = {"8224" + tag, "16706" + tag, "0" + tag, "65535" + tag, "32768" + tag};
  identity.veText = " 07" + tag;
  identity.vrefText = "0 5" + tag;
  return identity;
}

std::vector<std::string> identityValues(const k731::ControllerIdentity& identity) {
  std::vector<std::string> values = {identity.structureCrcDecimal};
  values.insert(values.end(), identity.serialWords.begin(), identity.serialWords.end());
  values.insert(values.end(), identity.modificationWords.begin(), identity.modificationWords.end());
  values.push_back(identity.veText);
  values.push_back(identity.vrefText);
  return values;
}

/// The line with its value (after the second comma) taken away.
std::string withoutValue(const std::string& line) {
  const std::size_t first = line.find(',');
  const std::size_t second = first == std::string::npos ? first : line.find(',', first + 1);
  return second == std::string::npos ? line : line.substr(0, second + 1);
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

// Between the transfer files of the two identities, exactly 13 record lines differ, and
// only in their values: those are each identity's 13 values, in the identity's order.
void checkSubstitutions(std::string_view listing, std::string_view first, std::string_view second) {
  std::vector<std::string> firstLines = linesOf(first);
  std::vector<std::string> secondLines = linesOf(second);
  check(firstLines.size() >= 155, "the transfer file has fewer than 155 lines", first);
  check(firstLines.size() == secondLines.size(), "the identity changed the number of lines", first);
  if (listing.find('"') != std::string_view::npos) return;
  check(firstLines.size() == 155, "a listing without quotes gave other than 155 lines", first);
  check(firstLines[0] == secondLines[0], "the identity changed the header line", first);
  std::vector<std::string> firstValues;
  std::vector<std::string> secondValues;
  for (std::size_t k = 1; k < firstLines.size(); ++k) {
    check(std::count(firstLines[k].begin(), firstLines[k].end(), ',') == 2,
          "a record line has other than two commas", firstLines[k]);
    if (firstLines[k] == secondLines[k]) continue;
    const std::string prefix = withoutValue(firstLines[k]);
    check(withoutValue(secondLines[k]) == prefix, "a substitution changed a size or name", firstLines[k]);
    firstValues.push_back(firstLines[k].substr(prefix.size()));
    secondValues.push_back(secondLines[k].substr(prefix.size()));
  }
  check(firstValues == identityValues(testIdentity('a')), "the substituted values are not the identity's",
        first);
  check(secondValues == identityValues(testIdentity('b')), "the substituted values are not the identity's",
        second);
}

}  // namespace

/// The transfer file written from the listing for one identity; error 62 is checked
/// here and gives nothing.
std::optional<std::string> transferFor(std::string_view listing, const k731::ControllerIdentity& identity) {
  k731::InMemoryFileSystem files;
  files.files["518244.txt"] = std::string(listing);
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
    return std::nullopt;
  }
  check(files.files["518244.txt"] == listing, "the listing file was changed", listing);
  return files.files[k731::kTransferFileName];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view listing = k731::fuzz::asText(data, size);
  std::optional<std::string> first = transferFor(listing, testIdentity('a'));
  std::optional<std::string> second = transferFor(listing, testIdentity('b'));
  check(first.has_value() == second.has_value(), "the identity decided whether writing failed", listing);
  if (first) checkSubstitutions(listing, *first, *second);
  return 0;
}
