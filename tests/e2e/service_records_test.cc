// Service records (--records DIR) of the real loader: one row per cycle that reached the
// model choice, the kept copies of its transfer file and report, the refusal of a
// directory that cannot take records, and whole rows whatever moment the loader dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace k731e2e {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::vector<std::string> kColumns = {
    "start", "end", "port", "listing_code", "serial_number", "structure_crc",
    "modification_level", "vref", "ve", "model", "listing_file", "records_loaded",
    "differences", "outcome"};

// Reads one quoted field from `at` (on its opening quote) up to and past its closing
// quote; false when the text ends inside it.
bool readQuoted(std::string_view text, std::size_t& at, std::string& field) {
  for (++at; at < text.size(); ++at) {
    if (text[at] != '"') {
      field += text[at];
    } else if (at + 1 < text.size() && text[at + 1] == '"') {
      field += '"';
      ++at;
    } else {
      ++at;
      return true;
    }
  }
  return false;
}

/// The rows of RFC 4180 text whose every row ends with CR LF; nullopt when the text
/// does not parse so: a row without its CR LF (cut short), a quote left open, a quote
/// inside an unquoted field, a bare CR or LF.
std::optional<Rows> parseCsv(std::string_view text) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;  // the field was quoted: only a comma or CR LF may follow
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"' && field.empty() && !quoted) {
      if (!readQuoted(text, at, field)) return std::nullopt;
      quoted = true;
    } else if (c == ',' || c == '\r') {
      row.push_back(std::move(field));
      field.clear();
      quoted = false;
      if (c == ',') {
        ++at;
        continue;
      }
      if (at + 1 >= text.size() || text[at + 1] != '\n') return std::nullopt;
      rows.push_back(std::move(row));
      row.clear();
      at += 2;
    } else if (quoted || c == '"' || c == '\n') {
      return std::nullopt;
    } else {
      field += c;
      ++at;
    }
  }
  if (!row.empty() || !field.empty() || quoted) return std::nullopt;
  return rows;
}

/// The name the loader gives a kept copy's time: the ISO start time without its dashes
/// and colons ("2026-12-24T10:15:03+05:30" -> "20261224T101503+0530").
std::string fileNameTime(std::string iso) {
  std::erase(iso, '-');
  std::erase(iso, ':');
  return iso;
}

/// The count of the report's last line ("Riscontrate N  differenze"); -1 without one.
int reportedDifferences(const std::string& report) {
  const std::size_t at = report.rfind("Riscontrate ");
  if (at == std::string::npos) return -1;
  return std::atoi(report.c_str() + at + 12);
}

/// A time zone with a half-hour offset, so the row's offset is seen to be the local one.
const std::vector<std::string> kZone = {"TZ=IST-5:30"};

class ServiceRecordsTest : public SimulatedControllerTest {
 protected:
  ServiceRecordsTest() { ::mkdir(records().c_str(), 0755); }

  std::string records() const { return dir.file("records"); }
  std::string recordsFile() const { return records() + "/cycles.csv"; }

  /// A fresh simulator and the loader on it, keeping its records in records().
  void startRecorded(std::vector<std::string> simulatorOptions, bool paced = false,
                     std::vector<std::string> loaderArguments = {},
                     Keyboard keyboard = Keyboard::kTerminal) {
    loader.reset();
    sim = std::make_unique<Simulator>(dir, std::move(simulatorOptions), paced);
    ASSERT_FALSE(sim->device().empty()) << "the simulator did not start: " << sim->errorOutput();
    std::vector<std::string> arguments = {"--port", sim->device(), "--records", records()};
    arguments.insert(arguments.end(), loaderArguments.begin(), loaderArguments.end());
    loader = std::make_unique<Loader>(dir, std::move(arguments), keyboard, kZone);
  }

  /// The rows of cycles.csv after its one header row, each as column -> field; a failure
  /// when the file does not parse as whole rows of the 14 columns.
  std::vector<std::map<std::string, std::string>> recordedRows() const {
    const std::string text = readFile(recordsFile());
    const std::optional<Rows> rows = parseCsv(text);
    if (!rows) {
      ADD_FAILURE() << "cycles.csv does not parse as whole rows:\n" << text;
      return {};
    }
    if (rows->empty()) return {};
    EXPECT_EQ(kColumns, rows->front()) << "the header";
    std::vector<std::map<std::string, std::string>> named;
    for (std::size_t r = 1; r < rows->size(); ++r) {
      const std::vector<std::string>& row = (*rows)[r];
      EXPECT_EQ(kColumns.size(), row.size()) << "row " << r;
      std::map<std::string, std::string> fields;
      for (std::size_t c = 0; c < row.size() && c < kColumns.size(); ++c) fields[kColumns[c]] = row[c];
      named.push_back(std::move(fields));
    }
    return named;
  }

  /// The names in the records directory ending with `suffix`.
  std::vector<std::string> recordsEndingWith(const std::string& suffix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(records())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(suffix)) names.push_back(name);
    }
    return names;
  }
};

/// What one loader run is expected to leave, and the working files it left.
struct RecordedRun {
  std::string serial;
  std::string safeSerial;  ///< as the kept copies' names have it
  std::string outcome;
  std::string model;
  std::string listingFile;
  int recordsLoaded;
  int differences;  ///< -1: the report's count
  bool copies;
  std::string transfer{};  ///< the working directory's files once the run ended
  std::string report{};
  std::string port{};
};

// Five loader runs sharing one records directory, one cycle each, every way a recorded
// cycle ends: the header once, a row per cycle with its identity and outcome, and for
// each cycle that reached the verification its transfer file and report kept byte for
// byte under its start time and serial number.
TEST_F(ServiceRecordsTest, EveryCycleLeavesItsRowAndTheCopiesOfItsFiles) {
  std::vector<RecordedRun> runs;
  auto finish = [&](RecordedRun run) {
    run.transfer = transferText();
    run.report = reportText();
    run.port = sim->device();
    if (run.differences < 0) run.differences = reportedDifferences(run.report);
    runs.push_back(std::move(run));
  };

  // Verified, then the quit question.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN/0000001"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(0));
  finish({"SN/0000001", "SN_0000001", "verify-ok", "MX40", "518244.txt", 154, 0, true});

  // A stuck byte fails the verification; a comma in the serial number is quoted.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN,0000002", "--stuck", "1011"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(6));
  finish({"SN,0000002", "SN_0000002", "verify-failed", "MX40", "518244.txt", 154, -1, true});

  // A missing listing: the box, then a signal at the next connect screen, which adds no
  // row of its own (that cycle never reached the model choice).
  ASSERT_EQ(::rename(dir.workFile("2207K4.txt").c_str(), dir.file("2207K4.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000003"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("2"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  loader->sendSignal(SIGTERM);
  ASSERT_TRUE(loader->exitsWith(128 + SIGTERM));
  finish({"SN00000003", "SN00000003", "error 53", "MX180", "2207K4.txt", 0, 0, false});
  ASSERT_EQ(::rename(dir.file("2207K4.txt").c_str(), dir.workFile("2207K4.txt").c_str()), 0);

  // ESC from the controller on the last byte of record 3 stops the loading there.
  const std::vector<TransferRecord> listing = sampleRecords();
  const int escWrite = listing[0].size + listing[1].size + listing[2].size;
  ASSERT_GT(escWrite, 0);
  ASSERT_NO_FATAL_FAILURE(
      startRecorded({"--serial", "SN00000004", "--esc-on-write", std::to_string(escWrite)}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(6));
  finish({"SN00000004", "SN00000004", "aborted", "MX40", "518244.txt", 3, -1, true});

  // SIGTERM while the values are read back: the half-written report is kept too.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000005"}, /*paced=*/true));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verifying Parameter Listin on controller", kPacedCycleGuard));
  loader->sendSignal(SIGTERM);
  ASSERT_TRUE(loader->exitsWith(128 + SIGTERM));
  finish({"SN00000005", "SN00000005", "interrupted", "MX40", "518244.txt", 154, 0, true});

  const auto rows = recordedRows();
  ASSERT_EQ(runs.size(), rows.size()) << readFile(recordsFile());
  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)");
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RecordedRun& run = runs[r];
    auto row = rows[r];
    SCOPED_TRACE(run.outcome);
    EXPECT_TRUE(std::regex_match(row["start"], isoTime)) << row["start"];
    EXPECT_TRUE(std::regex_match(row["end"], isoTime)) << row["end"];
    EXPECT_LE(row["start"], row["end"]);
    const std::map<std::string, std::string> expected = {
        {"start", row["start"]}, {"end", row["end"]}, {"port", run.port},
        {"listing_code", "518244 "}, {"serial_number", run.serial}, {"structure_crc", "1A2F"},
        {"modification_level", "EM02.05-A1"}, {"vref", "100"}, {"ve", "120"},
        {"model", run.model}, {"listing_file", run.listingFile},
        {"records_loaded", std::to_string(run.recordsLoaded)},
        {"differences", std::to_string(run.differences)}, {"outcome", run.outcome}};
    EXPECT_EQ(expected, row);

    const std::string stem = fileNameTime(row["start"]) + "-" + run.safeSerial;
    const auto transfers = recordsEndingWith("-" + run.safeSerial + ".transfer.txt");
    const auto reports = recordsEndingWith("-" + run.safeSerial + ".verif.txt");
    if (!run.copies) {
      EXPECT_TRUE(transfers.empty() && reports.empty()) << "no verification, no copies";
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{stem + ".transfer.txt"}, transfers);
    EXPECT_EQ(std::vector<std::string>{stem + ".verif.txt"}, reports);
    EXPECT_FALSE(run.report.empty());
    EXPECT_EQ(run.transfer, readFile(records() + "/" + stem + ".transfer.txt"));
    EXPECT_EQ(run.report, readFile(records() + "/" + stem + ".verif.txt"));
  }
  EXPECT_GT(runs[1].differences, 0);
  EXPECT_GT(runs[3].differences, 100) << "most records never loaded";
}

// A directory that cannot take records is refused before any screen or byte on the
// line, with one line naming it and the error.
TEST_F(ServiceRecordsTest, ADirectoryThatCannotTakeRecordsIsRefusedAtStart) {
  writeFile(dir.file("plain"), "not a directory");
  const std::string linked = dir.file("linked");
  ASSERT_EQ(::mkdir(linked.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.file("elsewhere.csv").c_str(), (linked + "/cycles.csv").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    int number;
  };
  std::vector<Case> cases = {
      {"missing", dir.file("no-such-directory"), 53},
      {"a plain file", dir.file("plain"), 76},
      {"cycles.csv a link", linked, 75},
  };
  // Permissions do not stop root: a read-only file system does.
  const std::string readOnly = dir.file("read-only");
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
  mount = std::make_unique<TmpfsMount>(readOnly, "size=64k");
  if (mount->mounted() && mount->remountReadOnly()) cases.push_back({"read-only", readOnly, 70});
  PseudoTerminal port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader refused(dir, {"--port", port.slavePath(), "--records", c.path, "--model", "1", "--once"});
    EXPECT_TRUE(refused.exitsWith(2));
    const std::string said = refused.errorOutput();
    const std::string start =
        "k731-loader: --records " + c.path + ": " + std::to_string(c.number) + ": ";
    EXPECT_EQ(0u, said.rfind(start, 0)) << said;
    EXPECT_EQ(said.find(c.path), said.rfind(c.path)) << "the path once: " << said;
    EXPECT_EQ(std::string::npos, said.find("probe")) << "no file of the loader's own: " << said;
    EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    EXPECT_EQ("", refused.output()) << "nothing on the console";
    EXPECT_EQ("", readBytes(port.master(), 1, deadlineIn(50ms))) << "nothing on the port";
  }
  EXPECT_FALSE(fileExists(dir.file("elsewhere.csv"))) << "nothing written through the link";
  if (!mount->mounted()) GTEST_SKIP() << "read-only case not run: " << mount->problem();
}

// The loader killed (SIGKILL) at random moments of recorded cycles, from the identity to
// the end of the verdict: the records file always parses as whole rows, and every row
// that says a cycle read back has both copies beside it.
TEST_F(ServiceRecordsTest, ALoaderKilledAnywhereLeavesOnlyWholeRows) {
  // One whole cycle first: how long a cycle takes on this machine.
  // Each run its own controller: two cycles within one second must not share a copy's name.
  auto startRun = [&](int run) {
    startRecorded({"--serial", "SN" + std::string(8 - std::to_string(run).size(), '0') +
                                   std::to_string(run)},
                  false, {"--model", "1", "--once"});
  };
  ASSERT_NO_FATAL_FAILURE(startRun(0));
  ASSERT_TRUE(loader->exitsWith(0));
  const auto verdict = loader->firstSeen("- Verify OK");
  ASSERT_TRUE(verdict);
  const double verdictSeconds = secondsBetween(loader->started(), *verdict);
  ASSERT_EQ(1u, recordedRows().size());

  // Every other run is killed close to the verdict, when the copies and the row are
  // written; the others anywhere from the start.
  const unsigned seed = 20261224;
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_real_distribution<double> anywhere(0.0, verdictSeconds);
  std::uniform_real_distribution<double> nearTheRow(std::max(0.0, verdictSeconds - 0.05),
                                                    verdictSeconds + 0.01);
  const SteadyTime bound = deadlineIn(60s);
  int runs = 0;
  int killed = 0;
  for (; runs < 16 && now() < bound; ++runs) {
    const double at = runs % 2 == 0 ? anywhere(random) : nearTheRow(random);
    SCOPED_TRACE("killed after " + std::to_string(at) + " s, the verdict came after " +
                 std::to_string(verdictSeconds) + " s");
    ASSERT_NO_FATAL_FAILURE(startRun(runs + 1));
    if (loader->watchUntil(loader->started() + std::chrono::duration_cast<Duration>(
                                                   std::chrono::duration<double>(at)))) {
      loader->sendSignal(SIGKILL);
      ++killed;
    }
    ASSERT_TRUE(loader->waitExit());
    const std::string text = readFile(recordsFile());
    ASSERT_TRUE(parseCsv(text)) << "after run " << runs << ":\n" << text;
  }
  EXPECT_GT(killed, 0);
  const auto rows = recordedRows();
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LE(rows.size(), static_cast<std::size_t>(runs) + 1);
  for (auto row : rows) {
    EXPECT_EQ("verify-ok", row["outcome"]) << "a killed cycle leaves no row";
    const std::string stem = fileNameTime(row["start"]) + "-" + row["serial_number"];
    EXPECT_TRUE(fileExists(records() + "/" + stem + ".transfer.txt")) << stem;
    EXPECT_TRUE(fileExists(records() + "/" + stem + ".verif.txt")) << stem;
  }
}

}  // namespace
}  // namespace k731e2e
