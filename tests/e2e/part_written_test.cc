// A controller that a box leaves part-written: standard error says how far it was
// loaded, the records row counts as many, the error screen's cause row says it, and with
// a backup the command that loads the controller's own values back, which a shell takes
// as printed and which does restore them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

constexpr int kLoadedBeforeTheBox = 73;
const std::string kPartWritten =
    "k731-loader: controller SN01234567 left part-written: 73 of 154 records loaded\n";

// A listing of the sample's records with each value's bytes turned into others, as the
// controller's own values before the loading; the identity records as the simulator's,
// as the transfer file has them.
std::string ownListing() {
  std::string listing = "&H1000\r\n";
  for (const TransferRecord& record : transferRecords(expectedTransfer("518244.txt", {}))) {
    std::string value = record.value;
    if (record.number != 2 && !(record.number >= 20 && record.number <= 29) &&
        record.number != 146 && record.number != 147) {
      std::vector<std::uint8_t> bytes = valueBytes(record);
      for (std::uint8_t& byte : bytes) byte ^= 0x3C;
      value = readBackText(bytes);
    }
    listing += std::to_string(record.size) + "," + record.name + "," + value + "\r\n";
  }
  return listing;
}

// The records of `first` up to `through`, of the other listing from then on.
std::string mixedListing(const std::string& first, const std::string& then, int through) {
  std::string listing = "&H1000\r\n";
  const std::vector<TransferRecord> a = transferRecords(first);
  const std::vector<TransferRecord> b = transferRecords(then);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const TransferRecord& record = static_cast<int>(i) < through ? a[i] : b[i];
    listing += std::to_string(record.size) + "," + record.name + "," + record.value + "\r\n";
  }
  return listing;
}

// The fields of a row that quotes none of them (split at each comma).
std::vector<std::string> plainFields(std::string_view row) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = row.find(',', start);
    fields.emplace_back(row.substr(start, comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// The words a POSIX shell makes of `command` (lines ending with a backslash joined), the
// program's name first: the shell runs it with a stand-in first on its PATH that prints
// its name and each of its arguments.
std::vector<std::string> shellWords(const std::string& command, const TempDir& dir) {
  const std::string bin = dir.file("stand-in");
  ::mkdir(bin.c_str(), 0755);
  writeFile(bin + "/k731-loader", "#!/bin/sh\nprintf 'k731-loader\\n'\nprintf '%s\\n' \"$@\"\n");
  ::chmod((bin + "/k731-loader").c_str(), 0755);
  const std::string script = dir.file("restore.sh");
  writeFile(script, command);
  std::vector<std::string> words;
  FILE* shell = ::popen(("PATH='" + bin + "':\"$PATH\" sh '" + script + "'").c_str(), "r");
  if (shell == nullptr) return words;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, shell) != nullptr) output += buffer;
  ::pclose(shell);
  for (std::size_t start = 0, end = output.find('\n'); end != std::string::npos;
       start = end + 1, end = output.find('\n', start)) {
    words.push_back(output.substr(start, end - start));
  }
  return words;
}

class PartWrittenTest : public SimulatedControllerTest {
 protected:
  PartWrittenTest() {
    ::mkdir(backups().c_str(), 0755);
    ::mkdir(records().c_str(), 0755);
  }
  std::string backups() const { return dir.file("backups"); }
  std::string records() const { return dir.file("records"); }

  // One test-bench run on the simulator's line; its exit status.
  int runBench(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", sim->device(), "--once"});
    loader = std::make_unique<Loader>(dir, std::move(arguments), Keyboard::kPipe);
    loader->watchFor("SN01234567 left part-written: 73 of 154 records");
    loader->closeKeyboard();
    const std::optional<ExitStatus> status = loader->waitExit();
    return status && status->exited ? status->code : -1;
  }
};

// The line hangs up once the 73rd record is answered whole: box 24 or 25, with and
// without a backup kept before the first "E".
TEST_F(PartWrittenTest, ABoxAfterTheFirstWriteSaysHowFarTheControllerWasLoaded) {
  K731_SKIP_ON_WINDOWS("runs the printed command through a POSIX shell");
  const std::vector<TransferRecord> sample = sampleRecords();
  const std::string own = ownListing();
  writeFile(dir.file("own.txt"), own);
  long loadedBytes = 0;
  for (int k = 0; k < kLoadedBeforeTheBox; ++k) loadedBytes += sample[k].size;
  for (const bool backedUp : {false, true}) {
    SCOPED_TRACE(backedUp ? "with a backup" : "without a backup");
    // The "C", then two "R" a byte of the backup (two readings that agree), then the
    // "E"s of 73 records.
    const long commands = 1 + (backedUp ? 2 * totalBytes(sample) : 0) + loadedBytes;
    sim = std::make_unique<Simulator>(
        dir, std::vector<std::string>{"--memory-from", dir.file("own.txt"), "--hangup-after",
                                      std::to_string(commands)});
    ASSERT_FALSE(sim->device().empty()) << sim->errorOutput();
    std::vector<std::string> arguments = {"--model", "1", "--records", records()};
    if (backedUp) arguments.insert(arguments.end(), {"--backup", backups()});
    EXPECT_EQ(7, runBench(arguments));

    std::string said;
    ASSERT_TRUE(unwrappedErrorLines(loader->errorOutput(), said));
    const std::size_t first = said.find('\n') + 1;
    EXPECT_EQ(0u, said.rfind("k731-loader: error 2", 0)) << said;
    EXPECT_EQ(first, said.find(kPartWritten)) << "after the box's cause: " << said;
    EXPECT_TRUE(loader->everShown("SN01234567 left part-written: 73 of 154 records"))
        << "the cause row says it while the box shows";
    // The row counts the records standard error says were loaded.
    const std::vector<std::string> rows = *crlfLines(readFile(records() + "/cycles.csv"));
    const std::vector<std::string> header = plainFields(rows.front());
    const std::vector<std::string> row = plainFields(rows.back());
    ASSERT_EQ(header.size(), row.size()) << rows.back();
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < header.size(); ++i) fields[header[i]] = row[i];
    EXPECT_EQ("73", fields["records_loaded"]);
    EXPECT_EQ(said.substr(13, first - 14), "error " + fields["cause"])
        << "the row's cause is standard error's";
    const SimLog log = finishedLog();
    EXPECT_EQ(loadedBytes, log.count("e"));
    if (!backedUp) {
      EXPECT_EQ(first + kPartWritten.size(), said.size()) << "nothing more: " << said;
      continue;
    }

    // The backup's whole path, and a command that loads it back.
    const std::string backup = fields["backup_file"];
    ASSERT_EQ(0u, backup.rfind(backups() + "/", 0)) << backup;
    EXPECT_EQ(own + "K731 backup of serial_number=SN01234567 listing_code='518244 ' structure_crc=1A2F\r\n",
              readFile(backup));
    const std::string where = "k731-loader: its values before loading: " + backup + "\n" +
                              "k731-loader: to load them back:\n";
    ASSERT_EQ(first + kPartWritten.size(), said.find(where)) << said;
    const std::string raw = loader->errorOutput();
    const std::string command = raw.substr(raw.find("to load them back:\n") + 19);
    EXPECT_EQ(std::vector<std::string>({"k731-loader", "--port", sim->device(), "--listing", backup}),
              shellWords(command, dir))
        << command;

    // Run on a controller holding what the box left, the command gives it its own
    // values back, byte for byte.
    writeFile(dir.file("left.txt"), mixedListing(transferText(), own, kLoadedBeforeTheBox));
    sim = std::make_unique<Simulator>(dir, std::vector<std::string>{"--memory-from", dir.file("left.txt")});
    ASSERT_FALSE(sim->device().empty()) << sim->errorOutput();
    EXPECT_EQ(0, runBench({"--listing", backup})) << loader->errorOutput();
    EXPECT_EQ(memoryOf(own), finishedLog().memory);
  }
}

}  // namespace
}  // namespace k731e2e
