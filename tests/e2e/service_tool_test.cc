// The loader as a service tool on the real line: a backup of the controller's own values
// before loading, a check that writes nothing, a restore of a backup, and the identity
// alone. The controller's memory comes from listings the test makes, so every value the
// loader reads back is known.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

// The simulator's default identity as the transfer file carries it: the structure CRC
// 1A2F, the words of "SN01234567" and "EM02.05-A1", VE and VREF.
std::string identityValue(int number) {
  const std::string serial = "SN01234567";
  const std::string modification = "EM02.05-A1";
  auto word = [](const std::string& text, int index) {
    return wordText(static_cast<unsigned char>(text[2 * index]),
                    static_cast<unsigned char>(text[2 * index + 1]));
  };
  if (number == 2) return "6703";
  if (number >= 20 && number <= 24) return word(serial, number - 20);
  if (number >= 25 && number <= 29) return word(modification, number - 25);
  if (number == 146) return "120";
  if (number == 147) return "100";
  return {};
}

// A listing in the layout of the sample 518244.txt whose every value is the sample's with
// its bytes changed by `change`, rendered as a value read back, and whose identity
// records hold the controller's identity, as the memory of a controller loaded before
// holds it. Loaded, it gives exactly the memory it says; kept as a backup, it is what
// the backup must be, byte for byte.
std::string controllerListing(const std::function<std::uint8_t(std::uint8_t)>& change) {
  std::string listing = "&H1000\r\n";
  for (const TransferRecord& record : sampleRecords()) {
    std::string value = identityValue(record.number);
    if (value.empty()) {
      std::vector<std::uint8_t> bytes = valueBytes(record);
      for (std::uint8_t& byte : bytes) byte = change(byte);
      value = readBackText(bytes);
    }
    listing += std::to_string(record.size) + "," + record.name + "," + value + "\r\n";
  }
  return listing;
}

const std::string kBackupName = "-SN01234567.before.txt";
// The last line of a backup of the simulator's default controller: whose it is.
const std::string kOwnBackupMark =
    "K731 backup of serial_number=SN01234567 listing_code='518244 ' structure_crc=1A2F\r\n";

std::string hexText(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::vector<std::string> fileNamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class ServiceToolTest : public SimulatedControllerTest {
 protected:
  ServiceToolTest() {
    backups = dir.file("backups");
    ::mkdir(backups.c_str(), 0755);
  }
  void startSimulator(std::vector<std::string> options) {
    sim = std::make_unique<Simulator>(dir, std::move(options));
    ASSERT_FALSE(sim->device().empty()) << sim->errorOutput();
  }
  // One test-bench run of the loader on the simulator's line; its exit status.
  int runLoader(std::vector<std::string> arguments, std::vector<std::string> watched = {}) {
    arguments.insert(arguments.begin(), {"--port", sim->device(), "--once"});
    loader = std::make_unique<Loader>(dir, std::move(arguments), Keyboard::kPipe);
    for (std::string& text : watched) loader->watchFor(std::move(text));
    loader->closeKeyboard();
    const std::optional<ExitStatus> status = loader->waitExit();
    return status && status->exited ? status->code : -1;
  }
  // The one backup file in the backups directory, by name.
  std::string onlyBackup() const {
    const std::vector<std::string> names = fileNamesIn(backups);
    return names.size() == 1 ? names[0] : "";
  }

  std::string backups;
};

TEST_F(ServiceToolTest, BackupLoadAndRestoreGiveTheControllersOwnValuesBack) {
  const std::string own = controllerListing([](std::uint8_t byte) { return byte ^ 0x5A; });
  writeFile(dir.file("own.txt"), own);
  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", dir.file("own.txt")}));

  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  ASSERT_EQ(0, runLoader({"--model", "1", "--backup", backups, "--records", records},
                         {"  backup kept: "}))
      << loader->errorOutput();
  const std::string name = onlyBackup();
  ASSERT_TRUE(name.ends_with(kBackupName)) << name;
  EXPECT_EQ(own + kOwnBackupMark, readFile(backups + "/" + name))
      << "the backup is the controller's listing, and says whose";
  EXPECT_TRUE(loader->everShown("  backup kept: "));
  EXPECT_NE(std::string::npos, readFile(records + "/cycles.csv").find(",load," + backups + "/" + name + ","))
      << "the row names the kind and the backup";

  // The service department checks a restore file before it goes out.
  Loader check(dir, {"--check-listing", backups + "/" + name});
  EXPECT_TRUE(check.exitsWith(0));
  EXPECT_TRUE(printedLines(
      check, backups + "/" + name + ": would load: 154 records, 309 bytes at 1000 to 1134\r\n"));

  ASSERT_EQ(0, runLoader({"--listing", backups + "/" + name}, {"[1] MX40"}))
      << loader->errorOutput();
  EXPECT_FALSE(loader->everShown("[1] MX40")) << "no model question";
  const SimLog log = finishedLog();
  EXPECT_EQ(memoryOf(own), log.memory) << "every byte written is the controller's own again";
}

// The backup is on the disk before the first "E": with the line gone right after the
// last read of the backup, nothing is loaded and the backup is there, whole.
TEST_F(ServiceToolTest, TheBackupIsKeptBeforeAnythingIsWritten) {
  const std::string own = controllerListing([](std::uint8_t byte) { return byte ^ 0xA5; });
  writeFile(dir.file("own.txt"), own);
  const long reads = totalBytes(sampleRecords());
  ASSERT_NO_FATAL_FAILURE(startSimulator(
      {"--memory-from", dir.file("own.txt"), "--hangup-after", std::to_string(1 + 2 * reads)}));
  EXPECT_EQ(7, runLoader({"--model", "1", "--backup", backups}));
  EXPECT_EQ(0u, loader->errorOutput().rfind("k731-loader: error 25", 0)) << loader->errorOutput();
  ASSERT_TRUE(onlyBackup().ends_with(kBackupName));
  EXPECT_EQ(own + kOwnBackupMark, readFile(backups + "/" + onlyBackup()));
  const SimLog log = finishedLog();
  EXPECT_EQ(0, log.count("e"));
  EXPECT_EQ(2 * reads, log.count("r")) << "each byte read twice";
}

// --verify-only finds exactly what differs, and the line carries no "E" at all.
TEST_F(ServiceToolTest, ACheckWritesNothingAndFindsExactlyWhatDiffers) {
  const std::string loaded = controllerListing([](std::uint8_t byte) { return byte; });
  const std::vector<TransferRecord> records = transferRecords(loaded);
  const TransferRecord& changed = records[40];
  std::size_t oneByte = 60;
  while (records[oneByte].size != 1) ++oneByte;
  const TransferRecord& stuck = records[oneByte];
  std::string memory = loaded;
  const std::string line = "\r\n" + std::to_string(changed.size) + "," + changed.name + "," +
                           changed.value + "\r\n";
  memory.replace(memory.find(line), line.size(),
                 "\r\n" + std::to_string(changed.size) + "," + changed.name + ",7\r\n");
  writeFile(dir.file("memory.txt"), memory);
  const unsigned stuckValue = (valueBytes(stuck)[0] + 1) & 0xFF;
  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", dir.file("memory.txt"), "--stuck",
                                          hexText(stuck.address, 4) + "=" + hexText(stuckValue, 2)}));

  EXPECT_EQ(6, runLoader({"--model", "1", "--verify-only"}, {"nothing is written"}));
  EXPECT_TRUE(loader->screen().contains("- Verify Failed"));
  EXPECT_TRUE(loader->everShown("nothing is written"));
  EXPECT_EQ(reportHeader(records.back().name) + "\r\n\r\n\r\n\r\n" +
                differenceLine(changed.name, changed.value, "7") + "\r\n" +
                differenceLine(stuck.name, stuck.value, std::to_string(stuckValue)) +
                "\r\n\r\n" + countLine(2) + "\r\n",
            reportText());
  const SimLog log = finishedLog();
  EXPECT_EQ(0, log.count("e"));
  EXPECT_EQ(totalBytes(records) + 2 * changed.size + 2, log.count("r"))
      << "each byte once, those of the two records that differ twice more";
}

// A backup goes back into the controller it was read from. Into another it is refused
// before the serial mode, with one line naming both; --force loads it, and the row
// says so.
TEST_F(ServiceToolTest, ABackupOfAnotherControllerIsRefusedUnlessForced) {
  const std::string own = controllerListing([](std::uint8_t byte) { return byte ^ 0x3C; });
  writeFile(dir.file("own.txt"), own);
  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", dir.file("own.txt")}));
  ASSERT_EQ(0, runLoader({"--model", "1", "--verify-only", "--backup", backups}, {}) % 6)
      << loader->errorOutput();
  const std::string backup = backups + "/" + onlyBackup();
  ASSERT_TRUE(backup.ends_with(kBackupName)) << backup;
  sim->stop();

  ASSERT_NO_FATAL_FAILURE(startSimulator({"--serial", "SN99999999", "--listing-code", "2207K4B"}));
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  EXPECT_EQ(5, runLoader({"--listing", backup, "--records", records}));
  const std::string said = loader->errorOutput();
  EXPECT_EQ(0u, said.rfind(
                    "k731-loader: backup of SN01234567 518244 1A2F, not of SN99999999 2207K4B 1A2F", 0))
      << said;
  EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << "one line: " << said;
  EXPECT_TRUE(loader->screen().contains("BACKUP OF ANOTHER CONTROLLER"));
  EXPECT_EQ(0, runLoader({"--listing", backup, "--force", "--records", records}))
      << loader->errorOutput();
  const SimLog log = finishedLog();
  EXPECT_EQ(1, log.requests.count("008 write")) << "the serial mode only once, when forced";
  EXPECT_FALSE(log.memory.empty());
  const std::string rows = readFile(records + "/cycles.csv");
  EXPECT_NE(std::string::npos, rows.find(",refused,")) << rows;
  const std::string forcedRow = rows.substr(rows.rfind("\r\n", rows.size() - 3) + 2);
  EXPECT_NE(std::string::npos, forcedRow.find(",yes,")) << rows;
}

// --verify-only --backup, the read-only dump: the backup is kept before the row is
// written, so the row names it.
TEST_F(ServiceToolTest, ACheckWithABackupKeepsItAndNamesItInItsRow) {
  const std::string own = controllerListing([](std::uint8_t byte) { return byte ^ 0x3C; });
  writeFile(dir.file("own.txt"), own);
  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", dir.file("own.txt")}));
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  EXPECT_EQ(6, runLoader({"--model", "1", "--verify-only", "--backup", backups, "--records",
                          records}))
      << loader->errorOutput();
  const std::string name = onlyBackup();
  ASSERT_TRUE(name.ends_with(kBackupName)) << name;
  EXPECT_EQ(own + kOwnBackupMark, readFile(backups + "/" + name));
  EXPECT_NE(std::string::npos,
            readFile(records + "/cycles.csv").find(",verify-only," + backups + "/" + name + ","))
      << readFile(records + "/cycles.csv");
  EXPECT_EQ(0, finishedLog().count("e"));
}

// A simulator started with a sample listing in memory is a controller loaded with it: its
// identity records hold its own identity, so a check right away finds it intact, and
// with another identity too.
TEST_F(ServiceToolTest, ACheckRightAfterStartingWithAListingInMemoryFindsItIntact) {
  const std::string sample = examplesDirectory() + "/518244.txt";
  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", sample}));
  EXPECT_EQ(0, runLoader({"--model", "1", "--verify-only"})) << loader->errorOutput();
  EXPECT_TRUE(loader->screen().contains("- Verify OK")) << loader->screen().dump();
  EXPECT_EQ(countLine(0) + "\r\n", reportText().substr(reportText().rfind(countLine(0))));
  sim->stop();

  ASSERT_NO_FATAL_FAILURE(startSimulator({"--memory-from", sample, "--serial", "XY98765432",
                                          "--crc", "00ff", "--ve", "250", "--vref", "999"}));
  EXPECT_EQ(0, runLoader({"--model", "1", "--verify-only"})) << loader->errorOutput();
  EXPECT_EQ(0, finishedLog().count("e")) << "nothing was loaded";
}

TEST_F(ServiceToolTest, AnIdentificationPrintsTheIdentityAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(startSimulator({}));
  const std::string records = dir.file("records");
  ASSERT_EQ(0, ::mkdir(records.c_str(), 0755));
  EXPECT_EQ(0, runLoader({"--identify", "--records", records}));
  // The line stands below the last screen, wrapped at 80 columns as the terminal shows it.
  // A port in Windows' device form (\\.\COM10) is no plain value: quoted, each
  // backslash written as \x5c.
  std::string port = loader->portGiven();
  if (port.find('\\') != std::string::npos) {
    std::string quoted = "'";
    for (const char c : port) quoted += c == '\\' ? std::string("\\x5c") : std::string(1, c);
    port = quoted + "'";
  }
  const std::string line = "listing_code=518244 variant= serial_number=SN01234567 "
                           "structure_crc=1A2F modification_level=EM02.05-A1 vref=100 ve=120 "
                           "port=" + port;
  std::string shown;
  for (int row = 1; row <= Screen::kRows; ++row) shown += loader->screen().rowText(row);
  const std::size_t at = shown.find(line);
  ASSERT_NE(std::string::npos, at) << loader->screen().dump();
  EXPECT_GT(at, shown.find("Electrical Modification Level")) << "after the identity screen";
  EXPECT_FALSE(fileExists(dir.workFile("transfer.txt")));
  EXPECT_NE(std::string::npos, readFile(records + "/cycles.csv").find("identified"));
  const SimLog log = finishedLog();
  EXPECT_EQ(0, log.requests.count("008 write"));
  EXPECT_EQ(0, log.requests.count("500 write"));
  EXPECT_EQ(0, log.count("commands"));
}

}  // namespace
}  // namespace k731e2e
