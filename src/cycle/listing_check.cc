/*
 * Builds a listing's transfer text in memory, judges it and turns the findings into lines for
 * display. checkListing gives writeTransferFileFrom a file system whose created file is a string,
 * with zeros for the identity, then passes that string to judgeTransferText. A listing that fails
 * in the first step never reaches the second and is reported as a single problem without a line
 * number.
 */
#include "cycle/listing_check.h"

#include <memory>
#include <string_view>

#include "platform/hex.h"
#include "platform/operation_error.h"
#include "platform/terminal_safe_text.h"
#include "identity/controller_identity.h"
#include "listing/transfer_file.h"
#include "monitor/transfer_check.h"

namespace k731 {

namespace {

class TextOutput : public OutputFile {
 public:
  explicit TextOutput(std::string& text) : text_(text) {}
  void write(std::string_view bytes) override { text_ += bytes; }
  void close() override {}

 private:
  std::string& text_;
};

// The working directory as the check sees it: the listing is read from it, the
// transfer file is made in memory, so a check leaves the cycle's transfer.txt as it is.
class TransferInMemory : public FileSystem {
 public:
  explicit TransferInMemory(FileSystem& files) : files_(files) {}
  std::string readFile(const std::string& name) override { return files_.readFile(name); }
  std::unique_ptr<OutputFile> createFile(const std::string&) override {
    // Each created file starts empty. The output returned writes into transfer_, so it must not
    // outlive this object.
    transfer_.clear();
    return std::make_unique<TextOutput>(transfer_);
  }
  const std::string& transfer() const { return transfer_; }

 private:
  FileSystem& files_;
  std::string transfer_;
};

// The controller's identity values are not known without a controller; 0 stands for
// each, a value every size holds, so those records are judged as a load would judge
// whatever the controller gives.
ControllerIdentity standInIdentity() {
  ControllerIdentity identity;
  identity.structureCrcDecimal = "0";
  identity.serialWords.fill("0");
  identity.modificationWords.fill("0");
  identity.veText = "0";
  identity.vrefText = "0";
  return identity;
}

std::string boxText(int number, const std::string& what) {
  return std::to_string(number) + ": " + std::string(errorMeaning(number)) + ": " + what;
}

std::string problemLine(const TransferProblem& problem) {
  std::string line = "line " + std::to_string(problem.lineNumber);
  if (!problem.recordName.empty()) line += ", record " + terminalSafeText(problem.recordName);
  return line + ": " + boxText(problem.errorNumber, problem.what);
}

std::string counted(long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string addressRange(const TransferSummary& summary) {
  // Returns before startAddress is dereferenced and before a last address is worked out, as zero
  // bytes have none.
  if (summary.bytes == 0) return "no bytes";
  const unsigned start = *summary.startAddress;
  // The mask keeps the last address within 16 bits: FFFF with 308 bytes gives 65535 + 307 = 65842,
  // which becomes 0132.
  const unsigned last = static_cast<unsigned>(start + summary.bytes - 1) & 0xFFFFu;
  return counted(summary.bytes, "byte", "bytes") + " at " + hexDigits(start, 4) + " to " +
         hexDigits(last, 4);
}

std::string summaryLine(const std::string& listingName, const TransferSummary& summary,
                        int problems) {
  const std::string records = counted(summary.records, "record", "records");
  if (problems == 0) return listingName + ": would load: " + records + ", " + addressRange(summary);
  const std::string found = listingName + ": would not load: " + counted(problems, "problem", "problems");
  return summary.records == 0 ? found : found + " in " + records;
}

}  // namespace

ListingCheck checkListing(FileSystem& files, const std::string& listingName) {
  ListingCheck check;
  // Only the name for display is escaped; the file is looked up by the name as given.
  const std::string shownName = terminalSafeText(listingName);
  TransferInMemory inMemory(files);
  try {
    writeTransferFileFrom(inMemory, standInIdentity(), listingName);
  } catch (const OperationError& error) {
    check.problems.push_back(boxText(error.number(), terminalSafeText(error.diagnostic())));
    // The default summary counts no records, so summaryLine leaves out "in R records"; the 1
    // matches the single line pushed above.
    check.summary = summaryLine(shownName, TransferSummary{}, 1);
    return check;
  }
  // The callback adds a line for each problem as it is reported, so the lines keep the order of
  // the judging.
  const TransferSummary summary = judgeTransferText(
      inMemory.transfer(),
      [&check](const TransferProblem& problem) { check.problems.push_back(problemLine(problem)); });
  check.summary = summaryLine(shownName, summary, summary.problems);
  return check;
}

}  // namespace k731
