// Service records (--records DIR) of the real loader: one row per cycle that began reading
// a controller, the kept copies of its transfer file and report, the refusal of a
// directory that cannot take records, whole rows whatever moment the loader dies, and
// several loaders on one directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Fields = std::map<std::string, std::string>;

const std::vector<std::string> kColumns = {
    "start", "end", "port", "listing_code", "serial_number", "structure_crc",
    "modification_level", "vref", "ve", "model", "listing_file", "records_loaded",
    "differences", "outcome", "variant", "duration_s", "kind", "backup_file",
    "loader_version", "transfer_copy", "report_copy", "forced", "workstation", "cause"};

const std::string kLoaderVersion = std::string("k731-loader ") + K731_VERSION;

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

/// The bytes of the first `count` records: one "E" command each.
long bytesThroughRecord(const std::vector<TransferRecord>& records, std::size_t count) {
  long bytes = 0;
  for (std::size_t i = 0; i < count && i < records.size(); ++i) bytes += records[i].size;
  return bytes;
}

/// The cause a row gives for a verification report: every differing record of its
/// difference lines (three blanks, then the name), in order.
std::string reportedCause(const std::string& report) {
  std::vector<std::string> names;
  std::size_t at = 0;
  for (std::size_t end = report.find("\r\n"); end != std::string::npos;
       at = end + 2, end = report.find("\r\n", at)) {
    const std::string line = report.substr(at, end - at);
    if (!line.starts_with("   ") || line.find(" --      ") == std::string::npos) continue;
    names.push_back(line.substr(3, line.find(' ', 3) - 3));
  }
  std::string cause = "verify failed: " + std::to_string(names.size()) +
                      (names.size() == 1 ? " difference (" : " differences (");
  for (std::size_t i = 0; i < names.size(); ++i) cause += (i == 0 ? "" : ", ") + names[i];
  return cause + "), see verif.tmp";
}

/// The workstation's host name, as every row names it.
std::string hostName() {
  utsname system{};
  return ::uname(&system) == 0 ? system.nodename : "";
}

/// The count of the report's last line ("Riscontrate N  differenze"); -1 without one.
int reportedDifferences(const std::string& report) {
  const std::size_t at = report.rfind("Riscontrate ");
  if (at == std::string::npos) return -1;
  return std::atoi(report.c_str() + at + 12);
}

/// The seconds since midnight of an ISO time of the rows ("...T10:15:03+05:30").
int secondsOfDay(const std::string& iso) {
  const std::size_t at = iso.find('T');
  if (at == std::string::npos || iso.size() < at + 9) return -1;
  return std::stoi(iso.substr(at + 1, 2)) * 3600 + std::stoi(iso.substr(at + 4, 2)) * 60 +
         std::stoi(iso.substr(at + 7, 2));
}

/// The columns that do not depend on when the cycle ran: every one but the times, the
/// duration and the names of the copies.
Fields timeless(Fields row) {
  for (const char* column : {"start", "end", "duration_s", "transfer_copy", "report_copy"}) {
    row.erase(column);
  }
  return row;
}

/// The duration is given in tenths and agrees with the start and end, which are whole
/// seconds (the cycles here never cross midnight).
::testing::AssertionResult durationFits(const Fields& row) {
  const std::string& duration = row.at("duration_s");
  if (!std::regex_match(duration, std::regex(R"(\d+\.\d)"))) {
    return ::testing::AssertionFailure() << "duration_s " << duration;
  }
  const double between = secondsOfDay(row.at("end")) - secondsOfDay(row.at("start"));
  if (std::abs(std::stod(duration) - between) > 1.05) {
    return ::testing::AssertionFailure() << "duration_s " << duration << " for " << between << " s";
  }
  return ::testing::AssertionSuccess();
}

/// The number of records that `answered` "E" commands load whole, from the first.
int recordsLoadedBy(const std::vector<TransferRecord>& records, long answered) {
  int loaded = 0;
  for (const TransferRecord& record : records) {
    answered -= record.size;
    if (answered < 0) break;
    ++loaded;
  }
  return loaded;
}

/// A time zone with a half-hour offset, so the row's offset is seen to be the local one.
const std::vector<std::string> kZone = {"TZ=IST-5:30"};

/// The kept copies' name for a start of the clock now plus `offset` seconds, in kZone,
/// and the serial number `safeSerial`: "20261224T154503+0530-SN00000042".
std::string stemAt(int offset, const std::string& safeSerial) {
  const auto moment = std::chrono::system_clock::now() + std::chrono::seconds(offset) +
                      std::chrono::minutes(5 * 60 + 30);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S+0530", &parts);
  return text + ("-" + safeSerial);
}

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
  /// when the file does not parse as whole rows of the header's columns.
  std::vector<Fields> recordedRows() const {
    const std::string text = readFile(recordsFile());
    const std::optional<Rows> rows = parseCsv(text);
    if (!rows) {
      ADD_FAILURE() << "cycles.csv does not parse as whole rows:\n" << text;
      return {};
    }
    if (rows->empty()) return {};
    EXPECT_EQ(kColumns, rows->front()) << "the header";
    std::vector<Fields> named;
    for (std::size_t r = 1; r < rows->size(); ++r) {
      const std::vector<std::string>& row = (*rows)[r];
      EXPECT_EQ(kColumns.size(), row.size()) << "row " << r;
      Fields fields;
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
  const char* what;
  Fields row;              ///< every column but the times, the duration and the copies
  std::string safeSerial;  ///< as the kept copies' names have it
  bool copies;
  /// For a loading the signal cut short: the records the controller answered whole; the
  /// row says as many, or one less when the signal came before the loader read the last
  /// reply. -1: records_loaded is in `row`.
  int loadedWhole = -1;
  std::string transfer{};  ///< the working directory's files once the run ended
  std::string report{};
};

/// The row of a healthy controller's verified cycle on `port`; changed as each run needs.
Fields healthyRow(const std::string& port, const std::string& serial) {
  return {{"port", port}, {"listing_code", "518244"}, {"serial_number", serial},
          {"structure_crc", "1A2F"}, {"modification_level", "EM02.05-A1"}, {"vref", "100"},
          {"ve", "120"}, {"model", "MX40"}, {"listing_file", "518244.txt"},
          {"records_loaded", "154"}, {"differences", "0"}, {"outcome", "verify-ok"},
          {"variant", ""}, {"kind", "load"}, {"backup_file", ""},
          {"loader_version", kLoaderVersion}, {"forced", ""}, {"workstation", hostName()}, {"cause", ""}};
}

/// The row of a cycle that ended while reading the identity, with the first `read` of
/// its registers (407, 323, 404, 311, 310, 325) read.
Fields identityRow(const std::string& port, std::string outcome, int read) {
  Fields row = healthyRow(port, "SN01234567");
  const char* const values[] = {"listing_code", "serial_number", "structure_crc", "vref", "ve",
                                "modification_level"};
  for (int value = read; value < 6; ++value) row[values[value]] = "";
  row["model"] = row["listing_file"] = row["differences"] = "";
  row["records_loaded"] = "0";
  row["outcome"] = std::move(outcome);
  return row;
}

// One loader run after the other on one records directory, every way a cycle that began
// reading the controller ends, each leaving the exact row it gives: the header once,
// the identity as far as it was read, the records whose "E" commands were answered, the
// differences of a read-back that ran to its end, and for each cycle that reached the
// verification its transfer file and report kept byte for byte under the names its row
// gives.
TEST_F(ServiceRecordsTest, EveryCycleLeavesTheRowOfItsEndAndTheCopiesOfItsFiles) {
  K731_SKIP_ON_WINDOWS(
      "its table of ends sends POSIX signals and names the pty as the port; the Windows "
      "records are shown under scripts/wine-masked by tests/e2e_windows");
  std::vector<RecordedRun> runs;
  auto finish = [&](RecordedRun run) {
    run.transfer = transferText();
    run.report = reportText();
    if (run.row["differences"] == "-1") {
      run.row["differences"] = std::to_string(reportedDifferences(run.report));
    }
    // The whole cause, every differing record named, after what else the row says.
    if (const std::size_t at = run.row["cause"].find("REPORT"); at != std::string::npos) {
      run.row["cause"].replace(at, 6, reportedCause(run.report));
    }
    runs.push_back(std::move(run));
  };
  const std::vector<TransferRecord> listing = sampleRecords();
  // The bench runs below end within a second or two; 20 s is the bound only a hang takes.
  constexpr Duration kBenchGuard = 20s;

  // Verified, then the quit question.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN/0000001"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(0));
  finish({"verified", healthyRow(sim->device(), "SN/0000001"), "SN_0000001", true});

  // A stuck byte fails the verification; a comma in the serial number is quoted; the
  // variant B has its own column and its own listing.
  ASSERT_NO_FATAL_FAILURE(
      startRecorded({"--serial", "SN,0000002", "--stuck", "1011", "--listing-code", "518244B"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(6));
  Fields failed = healthyRow(sim->device(), "SN,0000002");
  failed["variant"] = "B";
  failed["listing_file"] = "518244B.txt";
  failed["differences"] = "-1";
  failed["outcome"] = "verify-failed";
  failed["cause"] = "REPORT";
  finish({"verify failed", failed, "SN_0000002", true});

  // A missing listing: the box, then a signal at the next connect screen, which adds no
  // row of its own (that cycle never began reading a controller).
  ASSERT_EQ(::rename(dir.workFile("2207K4.txt").c_str(), dir.file("2207K4.txt").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000003"}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("2"));
  ASSERT_TRUE(waitForErrorBox(*loader, 53, "    File not Found !!!"));
  loader->type("x");
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  loader->sendSignal(SIGTERM);
  ASSERT_TRUE(loader->exitsWith(128 + SIGTERM));
  Fields missing = healthyRow(sim->device(), "SN00000003");
  missing["model"] = "MX180";
  missing["listing_file"] = "2207K4.txt";
  missing["records_loaded"] = "0";
  missing["differences"] = "";
  missing["outcome"] = "error 53";
  missing["cause"] = "53: file not found: 2207K4.txt is not in " + dir.work();
  finish({"missing listing", missing, "SN00000003", false});
  ASSERT_EQ(::rename(dir.file("2207K4.txt").c_str(), dir.workFile("2207K4.txt").c_str()), 0);

  // ESC from the controller on the last byte of record 3 stops the loading there. The
  // controller's texts are formulas a spreadsheet would run: the row holds them as text.
  const int escWrite = listing[0].size + listing[1].size + listing[2].size;
  ASSERT_GT(escWrite, 0);
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "=2+5*cmd|A", "--modification",
                                         "@SUM(1+9)A", "--esc-on-write",
                                         std::to_string(escWrite)}));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows(kQuitQuestion));
  loader->type("q");
  ASSERT_TRUE(loader->exitsWith(6));
  Fields aborted = healthyRow(sim->device(), "'=2+5*cmd|A");
  aborted["modification_level"] = "'@SUM(1+9)A";
  aborted["records_loaded"] = "3";
  aborted["differences"] = "-1";
  aborted["outcome"] = "aborted";
  aborted["cause"] = "the controller stopped the loading (ESC) after 3 records; REPORT";
  finish({"ESC from the controller", aborted, "_2_5_cmd_A", true});

  // SIGTERM while the values are read back: the half-written report is kept too, and no
  // count of differences is given for a read-back cut short.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000005"}, /*paced=*/true));
  ASSERT_TRUE(passConnectScreen());
  ASSERT_TRUE(answerModel("1"));
  ASSERT_TRUE(loader->shows("- Verifying Parameter Listin on controller", kPacedCycleGuard));
  loader->sendSignal(SIGTERM);
  ASSERT_TRUE(loader->exitsWith(128 + SIGTERM));
  Fields cutShort = healthyRow(sim->device(), "SN00000005");
  cutShort["differences"] = "";
  cutShort["outcome"] = "interrupted";
  cutShort["cause"] = "ended by SIGTERM";
  finish({"signal while reading back", cutShort, "SN00000005", true});

  // The line hangs up in the middle of record 100: box 25, and the 99 records before it
  // said to be loaded, though nothing was read back.
  ASSERT_GT(listing[99].size, 1);
  const long answered = 1 + bytesThroughRecord(listing, 99) + 1;  // C, 99 records, one byte
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000006", "--hangup-after",
                                         std::to_string(answered)},
                                        false, {"--model", "1", "--once"}));
  ASSERT_TRUE(loader->exitsWith(7, kBenchGuard));
  Fields hungUp = healthyRow(sim->device(), "SN00000006");
  hungUp["records_loaded"] = "99";
  hungUp["differences"] = "";
  hungUp["outcome"] = "error 25";
  hungUp["cause"] = "25: device fault: " + sim->device() + ": Input/output error";
  finish({"hang-up while loading", hungUp, "SN00000006", false});

  // Ctrl-C after 60 dots: the records the controller answered whole, within the one
  // reply the signal may have come before the loader read.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000007"}, /*paced=*/true,
                                        {"--model", "1"}));
  ASSERT_TRUE(passConnectScreen());
  // The dots stand on the rows below the loading's line. A paced cycle shows its 60th
  // dot within a few seconds: 30 s only a hang takes.
  ASSERT_TRUE(loader->waitFor(
      [](const Screen& screen) {
        const auto loading = screen.find("- Loading Parameter Listing on the Controller");
        if (!loading) return false;
        std::string rows;
        for (int row = loading->first + 1; row <= Screen::kRows; ++row) rows += screen.rowText(row);
        return std::count(rows.begin(), rows.end(), '.') >= 60;
      },
      "60 dots", 30s));
  loader->pressCtrlC();
  ASSERT_TRUE(loader->exitsWith(128 + SIGINT));
  const int loadedWhole = recordsLoadedBy(listing, finishedLog().count("e"));
  ASSERT_GE(loadedWhole, 59);
  ASSERT_LT(loadedWhole, 154);
  Fields interrupted = healthyRow(sim->device(), "SN00000007");
  interrupted["differences"] = "";
  interrupted["outcome"] = "interrupted";
  interrupted["cause"] = "ended by SIGINT";
  finish({"Ctrl-C while loading", interrupted, "SN00000007", false, loadedWhole});

  // A controller of another listing: refused, its listing code recorded.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--listing-code", "123456 "}, false,
                                        {"--model", "1", "--once"}));
  ASSERT_TRUE(loader->exitsWith(5, kBenchGuard));
  Fields refused = identityRow(sim->device(), "refused", 1);
  refused["listing_code"] = "123456";
  refused["cause"] = "listing code \"123456 \" is neither 518244 nor 2207K4";
  finish({"refused", refused, "SN01234567", false});

  // Silent at the structure CRC, before the model question, and silent from the start.
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN01234567", "--damage-reply", "404"},
                                        false, {"--model", "1", "--once"}));
  ASSERT_TRUE(loader->exitsWith(4, kBenchGuard));
  Fields silentAtCrc = identityRow(sim->device(), "no-response", 2);
  silentAtCrc["cause"] = "CONTROLLER DOES NOT RESPOND to register 404 read (3 attempts); each: a "
                         "damaged reply (check characters \"87\", its own \"8F\")";
  finish({"silent at the CRC", silentAtCrc, "SN01234567", false});
  ASSERT_NO_FATAL_FAILURE(startRecorded({"--silent"}, false, {"--model", "1", "--once"}));
  ASSERT_TRUE(loader->exitsWith(4, kBenchGuard));
  Fields silent = identityRow(sim->device(), "no-response", 0);
  silent["cause"] = "CONTROLLER DOES NOT RESPOND to register 407 read (3 attempts); each: no reply";
  finish({"silent from the start", silent, "", false});

  const auto rows = recordedRows();
  ASSERT_EQ(runs.size(), rows.size()) << readFile(recordsFile());
  const std::regex isoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)");
  std::size_t copies = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const RecordedRun& run = runs[r];
    const Fields& row = rows[r];
    SCOPED_TRACE(run.what);
    Fields expected = run.row;
    if (run.loadedWhole >= 0) {
      const int loaded = std::stoi(row.at("records_loaded"));
      EXPECT_TRUE(loaded == run.loadedWhole || loaded == run.loadedWhole - 1)
          << loaded << " records said loaded, " << run.loadedWhole << " answered whole";
      expected["records_loaded"] = row.at("records_loaded");
    }
    EXPECT_EQ(expected, timeless(row));
    EXPECT_TRUE(std::regex_match(row.at("start"), isoTime)) << row.at("start");
    EXPECT_TRUE(std::regex_match(row.at("end"), isoTime)) << row.at("end");
    EXPECT_LE(row.at("start"), row.at("end"));
    EXPECT_TRUE(durationFits(row));

    if (!run.copies) {
      EXPECT_EQ("", row.at("transfer_copy"));
      EXPECT_EQ("", row.at("report_copy"));
      continue;
    }
    copies += 2;
    const std::string stem = fileNameTime(row.at("start")) + "-" + run.safeSerial;
    EXPECT_EQ(stem + ".transfer.txt", row.at("transfer_copy"));
    EXPECT_EQ(stem + ".verif.txt", row.at("report_copy"));
    EXPECT_FALSE(run.report.empty());
    EXPECT_EQ(run.transfer, readFile(records() + "/" + row.at("transfer_copy")));
    EXPECT_EQ(run.report, readFile(records() + "/" + row.at("report_copy")));
  }
  EXPECT_EQ(copies, recordsEndingWith(".txt").size()) << "no copy but those the rows name";
  EXPECT_GT(std::stoi(runs[1].row["differences"]), 0);
  EXPECT_GT(std::stoi(runs[3].row["differences"]), 100) << "most records never loaded";
}

// Cycles on one serial number that begin in the same second as an earlier one (an
// unpaced bench, a clock set back, another loader): the copies of that second's names
// stay as they are, and each cycle keeps its own under a free name that its row gives.
TEST_F(ServiceRecordsTest, ACycleOfTheSameSecondKeepsItsCopiesUnderAFreeName) {
  // Copies of earlier cycles under every name a cycle may get within the bound.
  // An unpaced bench cycle takes about a second; the names cover a minute, more than the
  // two runs take unless one hangs (each is given 20 s, the hang guard of such a cycle).
  std::vector<std::string> earlier;
  for (int offset = -1; offset <= 60; ++offset) {
    const std::string stem = stemAt(offset, "SN00000042");
    for (const char* ending : {".transfer.txt", ".verif.txt"}) {
      writeFile(records() + "/" + stem + ending, "an earlier cycle's " + stem);
      earlier.push_back(stem + ending);
    }
  }
  std::vector<std::pair<std::string, std::string>> working;  // transfer, report per run
  for (int run = 0; run < 2; ++run) {
    ASSERT_NO_FATAL_FAILURE(startRecorded({"--serial", "SN00000042"}, false,
                                          {"--model", "1", "--once"}));
    ASSERT_TRUE(loader->exitsWith(0, 20s)) << "the cycle's verdict, no box 75";
    working.emplace_back(transferText(), reportText());
  }

  const auto rows = recordedRows();
  ASSERT_EQ(2u, rows.size());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Fields& row = rows[run];
    EXPECT_EQ("verify-ok", row.at("outcome"));
    const bool sameSecond = run == 1 && rows[0].at("start") == row.at("start");
    const std::string stem = fileNameTime(row.at("start")) + "-SN00000042" +
                             (sameSecond ? "-3" : "-2");
    EXPECT_EQ(stem + ".transfer.txt", row.at("transfer_copy"));
    EXPECT_EQ(stem + ".verif.txt", row.at("report_copy"));
    EXPECT_EQ(working[run].first, readFile(records() + "/" + row.at("transfer_copy")));
    EXPECT_EQ(working[run].second, readFile(records() + "/" + row.at("report_copy")));
  }
  for (const std::string& name : earlier) {
    const std::string stem = name.substr(0, name.find('.'));
    EXPECT_EQ("an earlier cycle's " + stem, readFile(records() + "/" + name)) << name;
  }
}

// Two loaders on two ports, each in its own working directory, run their cycles at the
// same time into one records directory, on controllers of one serial number: every row
// is whole, the header is written once, and each row's copies are its own loader's
// files, apart from the other's even when both began in the same second.
TEST_F(ServiceRecordsTest, TwoLoadersSharingTheDirectoryKeepEveryRowWholeAndEveryCopyApart) {
  K731_SKIP_ON_WINDOWS("it names the ptys as the ports of its rows; the Windows program names COM ports");
  TempDir otherDir;
  otherDir.copyExamples();
  constexpr int kRounds = 3;
  struct Kept {
    std::string port;
    std::string transfer;
    std::string report;
  };
  std::vector<Kept> kept;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    loader.reset();
    sim = std::make_unique<Simulator>(dir, std::vector<std::string>{"--serial", "SN00000099"});
    Simulator otherSim(otherDir, {"--serial", "SN00000099"});
    ASSERT_FALSE(sim->device().empty()) << sim->errorOutput();
    ASSERT_FALSE(otherSim.device().empty()) << otherSim.errorOutput();
    auto arguments = [&](const Simulator& line) {
      return std::vector<std::string>{"--port", line.device(), "--records", records(),
                                      "--model", "1", "--once"};
    };
    // Started one right after the other, so their rows and copies are written together;
    // each ends within a second or two, 20 s being the bound only a hang takes.
    loader = std::make_unique<Loader>(dir, arguments(*sim), Keyboard::kTerminal, kZone);
    Loader other(otherDir, arguments(otherSim), Keyboard::kTerminal, kZone);
    ASSERT_TRUE(loader->exitsWith(0, 20s));
    ASSERT_TRUE(other.exitsWith(0, 20s));
    kept.push_back({sim->device(), transferText(), reportText()});
    kept.push_back({otherSim.device(), readFile(otherDir.workFile("transfer.txt")),
                    readFile(otherDir.workFile("verif.tmp"))});
  }

  const auto rows = recordedRows();  // whole rows under one header, or a failure
  ASSERT_EQ(kept.size(), rows.size()) << readFile(recordsFile());
  std::set<std::string> names;
  for (std::size_t c = 0; c < kept.size(); ++c) {
    const Kept& cycle = kept[c];
    SCOPED_TRACE(cycle.port);
    // The round's pair of rows, in whichever order the two loaders wrote them (a later
    // round's simulators may get the same devices again).
    const auto first = rows.begin() + static_cast<std::ptrdiff_t>(c / 2 * 2);
    const auto row = std::find_if(first, first + 2, [&](const Fields& fields) {
      return fields.at("port") == cycle.port;
    });
    ASSERT_NE(first + 2, row);
    EXPECT_EQ("verify-ok", row->at("outcome"));
    EXPECT_EQ(cycle.transfer, readFile(records() + "/" + row->at("transfer_copy")));
    EXPECT_EQ(cycle.report, readFile(records() + "/" + row->at("report_copy")));
    names.insert(row->at("transfer_copy"));
    names.insert(row->at("report_copy"));
  }
  EXPECT_EQ(2 * kept.size(), names.size()) << "no copy named twice";
  EXPECT_EQ(names.size(), recordsEndingWith(".txt").size());
}

// A cycles.csv of an earlier version is moved aside whole, to the first free name,
// before the first cycle, as standard error and the trace say, and a new file is begun
// with the header of today's columns.
TEST_F(ServiceRecordsTest, AnEarlierFileIsMovedAsideWholeAndSaidSo) {
  K731_SKIP_ON_WINDOWS("the Windows program names the moved file with a backslash; tests/e2e_windows shows the move aside under scripts/wine-masked");
  const std::string earlier =
      "start,end,port,listing_code,serial_number,structure_crc,modification_level,vref,ve,"
      "model,listing_file,records_loaded,differences,outcome\r\n"
      "2026-12-24T10:15:03+01:00,2026-12-24T10:15:10+01:00,/dev/ttyUSB0,518244 ,SN01234567,"
      "1A2F,EM02.05-A1,100,120,MX40,518244.txt,154,0,verify-ok\r\n"
      "a line a spreadsheet added";
  writeFile(recordsFile(), earlier);
  writeFile(records() + "/cycles-1.csv", "someone else's");
  const std::string trace = dir.file("line.trace");
  ASSERT_NO_FATAL_FAILURE(startRecorded({}, false, {"--model", "1", "--once", "--trace", trace}));
  ASSERT_TRUE(loader->exitsWith(0, 20s));  // a bench cycle: 20 s only a hang takes

  const std::string notice = "cycles.csv does not begin with this loader's header; moved aside "
                             "whole to " + records() + "/cycles-2.csv, and a new cycles.csv begun";
  std::string said;
  EXPECT_TRUE(unwrappedErrorLines(loader->errorOutput(), said)) << "the notice within 80 columns";
  EXPECT_EQ("k731-loader: " + notice + "\n", said);
  EXPECT_NE(std::string::npos, readFile(trace).find(notice)) << readFile(trace);
  EXPECT_EQ(earlier, readFile(records() + "/cycles-2.csv"));
  EXPECT_EQ("someone else's", readFile(records() + "/cycles-1.csv"));
  const auto rows = recordedRows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("verify-ok", rows[0].at("outcome"));
}

// The operator is told at the start, while the terminal is still the operator's: a
// notice kept for the end of the run would come after the cycles it concerns, or
// never, when the run ends by a signal.
TEST_F(ServiceRecordsTest, AFileMovedAsideIsSaidBeforeTheFirstScreen) {
  K731_SKIP_ON_WINDOWS("the Windows program names the moved file with a backslash; tests/e2e_windows shows the move aside under scripts/wine-masked");
  writeFile(recordsFile(), "start,end\r\n");
  ASSERT_NO_FATAL_FAILURE(startRecorded({}));
  ASSERT_TRUE(loader->shows("Then press any key to continue"));
  const std::string notice = "k731-loader: cycles.csv does not begin with this loader's header; "
                             "moved aside whole to " + records() + "/cycles-1.csv, and a new "
                             "cycles.csv begun\n";
  std::string early;
  EXPECT_TRUE(unwrappedErrorLines(loader->errorOutput(), early));
  EXPECT_EQ(notice, early) << "said before the connect screen";
  loader->endFromOutside();
  std::string said;
  EXPECT_TRUE(unwrappedErrorLines(loader->errorOutput(), said));
  EXPECT_EQ(0, said.find(notice)) << said;
  EXPECT_EQ(std::string::npos, said.find(notice, 1)) << "said once: " << said;
}

// A directory that cannot take records is refused before any screen or byte on the
// line, with one line naming it and the error.
TEST_F(ServiceRecordsTest, ADirectoryThatCannotTakeRecordsIsRefusedAtStart) {
  K731_SKIP_ON_WINDOWS("its directories are refused for POSIX reasons (/proc, permissions) that scripts/wine-masked does not pass on");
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
    std::string said;
    EXPECT_TRUE(unwrappedErrorLines(refused.errorOutput(), said));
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
  // Each run its own controller, so each row names copies of its own serial number.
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
  // The moments come from a fixed seed, printed, so a failing run replays them (where in
  // the cycle a moment falls still moves with the machine's speed); K731_KILL_SEED tries
  // other moments.
  const char* givenSeed = std::getenv("K731_KILL_SEED");
  const unsigned seed =
      givenSeed != nullptr ? static_cast<unsigned>(std::strtoul(givenSeed, nullptr, 10)) : 20261224;
  std::printf("kill moments: seed=%u (K731_KILL_SEED=%u replays them)\n", seed, seed);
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
    EXPECT_EQ(0u, row["transfer_copy"].rfind(stem, 0)) << row["transfer_copy"];
    EXPECT_TRUE(fileExists(records() + "/" + row["transfer_copy"])) << row["transfer_copy"];
    EXPECT_TRUE(fileExists(records() + "/" + row["report_copy"])) << row["report_copy"];
  }
}

}  // namespace
}  // namespace k731e2e
