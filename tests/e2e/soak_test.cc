// The soak: many whole test-bench cycles of the real loader against k731-sim in its
// seeded random-fault mode, some with a second loader in the same working directory or
// a foreign program replacing transfer.txt mid-cycle, some running the service modes in
// a row on one memory, each backup they keep checked against that memory byte for byte. Each cycle's verdict and report are
// checked against the simulator's memory and the listing, never against the loader's
// own transfer file: "- Verify OK" only when every byte of every record is the
// listing's, and the report lists exactly the records that differ.
//
// K731_SOAK_SEED (base seed), K731_SOAK_CYCLES, K731_SOAK_JOBS (cycles run at once; they
// mostly wait, on the loader's reply bound among others, so more than the cores) and
// K731_SOAK_CYCLE (only that cycle, to replay one) override the defaults;
// K731_SOAK_KINDS (comma-separated) keeps only those fault kinds in every cycle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "harness.h"
#include "windows_program.h"

// For the Windows program every loader start goes through scripts/wine-masked (the harness
// starts it so, never bare), which costs a process of its own; the cycles run one at a time.
constexpr long kWindowsCycles = 12;

#ifndef K731_SOAK_DEFAULT_CYCLES
#define K731_SOAK_DEFAULT_CYCLES 36
#endif

namespace k731e2e {
namespace {

// A cycle takes 0.3 s, one with a reply never sent 6 s (the loader's 5 s reply bound and
// its one-second box). Only a hang reaches ten times that.
constexpr auto kCycleBound = 60s;

constexpr const char* kKinds[] = {
    "damage",  "late",   "cut",        "lost",         "duplicate",  "foreign",          "noise",
    "silence", "hangup", "wrong-cell", "damaged-read", "unreadable", "hidden-wrong-cell",
    "damaged-digit"};
constexpr double kMonitorRates[] = {0.002, 0.005, 0.01};
constexpr const char* kTriggers[] = {
    "Please, input the choice number ? ", "- Putting the controller in Serial Mode",
    "- Loading Parameter Listing on the Controller", "- Verifying Parameter Listin on controller"};
const std::set<int> kDocumentedStatuses = {0, 1, 2, 3, 4, 5, 6, 7, 129, 130, 131, 143};

/// The other controller of a cycle with a second loader, or the other controller whose
/// transfer file a foreign program puts in place.
const IdentityTexts kOtherController = {"SN76543210", "3C4D", "120", "100", "EM02.05-A1"};

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

long environmentNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 0) : fallback;
}

enum class Scenario { kFaults, kMemoryFaults, kSecondLoader, kReplacedTransfer, kServiceModes };

const char* scenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::kFaults:
      return "faults";
    case Scenario::kMemoryFaults:
      return "memory-faults";
    case Scenario::kSecondLoader:
      return "second-loader";
    case Scenario::kReplacedTransfer:
      return "replaced-transfer";
    case Scenario::kServiceModes:
      return "service-modes";
  }
  return "?";
}

/// Everything one cycle does, drawn from the base seed and the cycle's number.
struct CyclePlan {
  int index = 0;
  std::uint64_t simulatorSeed = 0;
  int model = 1;
  Scenario scenario = Scenario::kFaults;
  std::string trigger;
  std::string kinds;
  double monitorRate = 0;
  double registerRate = 0.15;
};

CyclePlan planCycle(std::uint64_t baseSeed, int index) {
  std::uint64_t state = baseSeed ^ (0xA5A5A5A5ULL * static_cast<std::uint64_t>(index + 1));
  CyclePlan plan;
  plan.index = index;
  plan.simulatorSeed = splitmix(state);
  plan.model = 1 + static_cast<int>(splitmix(state) % 2);
  const std::uint64_t scenario = splitmix(state) % 6;
  plan.scenario = scenario == 0   ? Scenario::kSecondLoader
                  : scenario == 1 ? Scenario::kReplacedTransfer
                  : scenario == 2 ? Scenario::kMemoryFaults
                  : scenario == 3 ? Scenario::kServiceModes
                                  : Scenario::kFaults;
  plan.trigger = kTriggers[splitmix(state) % std::size(kTriggers)];
  if (plan.trigger == kTriggers[0]) plan.trigger += std::to_string(plan.model);
  // One to three kinds a cycle, so each kind's outcome shows without the others.
  const int kindCount = 1 + static_cast<int>(splitmix(state) % 3);
  std::set<std::string> kinds;
  for (int i = 0; i < kindCount; ++i) kinds.insert(kKinds[splitmix(state) % std::size(kKinds)]);
  for (const std::string& kind : kinds) plan.kinds += (plan.kinds.empty() ? "" : ",") + kind;
  plan.monitorRate = kMonitorRates[splitmix(state) % std::size(kMonitorRates)];
  if (plan.scenario == Scenario::kMemoryFaults) {
    // A wrong cell hidden by a damaged read can only be a write of 00, a few dozen of
    // the 300 or so: these cycles give it, and the faults of reading, their chance.
    // Half of them with that kind alone, so nothing else spoils the verdict.
    plan.kinds = "hidden-wrong-cell";
    const bool alone = splitmix(state) % 2 == 0;
    for (const char* kind : {"wrong-cell", "damaged-read", "unreadable"}) {
      if (!alone && splitmix(state) % 2 == 0) plan.kinds += std::string(",") + kind;
    }
    plan.monitorRate = 0.05;
  }
  if (plan.scenario == Scenario::kServiceModes && plan.kinds.find("damaged-digit") == std::string::npos) {
    // The fault a backup read once would keep: always among them here.
    plan.kinds += ",damaged-digit";
  }
  return plan;
}

/// The plan with only the kinds of `allowed` (K731_SOAK_KINDS, comma-separated), the
/// same cycle otherwise; without a kind left, a cycle without faults.
void keepOnlyKinds(CyclePlan& plan, const std::string& allowed) {
  const std::string pool = "," + allowed + ",";
  std::string kept;
  std::size_t begin = 0;
  while (begin <= plan.kinds.size()) {
    const std::size_t comma = std::min(plan.kinds.find(',', begin), plan.kinds.size());
    const std::string kind = plan.kinds.substr(begin, comma - begin);
    if (pool.find("," + kind + ",") != std::string::npos) kept += (kept.empty() ? "" : ",") + kind;
    begin = comma + 1;
  }
  plan.kinds = kept.empty() ? "all" : kept;
  if (kept.empty()) plan.monitorRate = plan.registerRate = 0;
}

/// What a cycle came to.
struct CycleResult {
  CyclePlan plan;
  std::optional<int> status;  ///< nothing: a hang, or killed by a signal
  bool hang = false;
  bool falseOk = false;
  bool wrongReport = false;
  std::string errorNumber;             ///< with status 7
  std::optional<int> secondStatus;     ///< the second loader's
  std::map<std::string, long> faults;  ///< by kind, from the simulator's summary
  std::vector<std::string> problems;
  /// The service modes: the steps run, the backups kept and those not the memory's.
  int steps = 0;
  int backupsKept = 0;
  int wrongBackups = 0;
};

/// The addresses of the "R" replies a fault of the simulator spoilt (its note follows the
/// read's), from the log's notes.
std::set<unsigned> faultedReads(const SimLog& log) {
  std::set<unsigned> faulted;
  std::optional<unsigned> read;
  for (const SimLog::Entry& entry : log.entries) {
    if (entry.kind != '#') continue;
    if (entry.note.starts_with("R ")) {
      read = static_cast<unsigned>(std::strtoul(entry.note.c_str() + 2, nullptr, 16));
    } else if (entry.note.starts_with("fault ") && read) {
      faulted.insert(*read);
    } else {
      read.reset();
    }
  }
  return faulted;
}

/// The records `report` says "could not be read" of.
std::set<std::string> unreadableInReport(const std::string& report) {
  std::set<std::string> names;
  for (const std::string& line : crlfLines(report).value_or(std::vector<std::string>{})) {
    if (line.size() > 3 && line.ends_with(" --      could not be read")) {
      names.insert(line.substr(3, line.find(' ', 3) - 3));
    }
  }
  return names;
}

/// The report a verdict must leave: every record whose memory is not the listing's, or
/// one of whose bytes no "R" could read. A record that differs may be told as "could
/// not be read" (`mayBeUnreadable`) when replies of it were spoilt: the loader reads a
/// record that differs until two readings agree, and faults may keep them from it.
std::string expectedReport(const std::vector<TransferRecord>& records,
                           const std::map<unsigned, unsigned>& memory,
                           const std::set<unsigned>& unreadableAddresses, int* differences,
                           const std::set<std::string>& mayBeUnreadable = {}) {
  std::string lines;
  *differences = 0;
  for (const TransferRecord& record : records) {
    const std::vector<std::uint8_t> wanted = valueBytes(record);
    std::vector<std::uint8_t> held;
    bool unreadable = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const unsigned address = (record.address + static_cast<unsigned>(i)) & 0xFFFF;
      const auto found = memory.find(address);
      held.push_back(found == memory.end() ? 0 : static_cast<std::uint8_t>(found->second));
      unreadable = unreadable || unreadableAddresses.contains(address);
    }
    if (held == wanted && !unreadable) continue;
    unreadable = unreadable || mayBeUnreadable.contains(record.name);
    lines += differenceLine(record.name, record.value,
                            unreadable ? "could not be read" : readBackText(held)) +
             "\r\n";
    ++*differences;
  }
  return reportHeader(records.back().name) + "\r\n\r\n\r\n\r\n" + lines + "\r\n" +
         countLine(*differences) + "\r\n";
}

/// The first line where two texts differ, for a failure message.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  const auto want = crlfLines(expected).value_or(std::vector<std::string>{});
  const auto got = crlfLines(actual).value_or(std::vector<std::string>{actual});
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "(none)";
    const std::string g = i < got.size() ? got[i] : "(none)";
    if (w != g)
      return "line " + std::to_string(i + 1) + ": expected \"" + w + "\", found \"" + g + "\"";
  }
  return "the same";
}

/// The property of a verdict: exit 0 only when memory holds the listing, and the report
/// lists exactly the records that differ.
void checkVerdict(const std::string& who, int status, const SimLog& log,
                  const std::vector<TransferRecord>& records, const std::string& report,
                  CycleResult& result, const std::map<unsigned, unsigned>* wholeMemory = nullptr) {
  if (status != 0 && status != 6) return;
  int differences = 0;
  // Told unreadable, and a reply of one of its bytes spoilt: it may be so.
  std::set<std::string> excused;
  const std::set<unsigned> faulted = faultedReads(log);
  for (const std::string& name : unreadableInReport(report)) {
    for (const TransferRecord& record : records) {
      if (record.name != name) continue;
      for (int i = 0; i < record.size; ++i) {
        if (faulted.contains((record.address + static_cast<unsigned>(i)) & 0xFFFF)) {
          excused.insert(name);
        }
      }
    }
  }
  const std::string expected = expectedReport(records, wholeMemory ? *wholeMemory : log.memory,
                                              log.unreadable, &differences, excused);
  if (status == 0 && differences > 0) {
    result.falseOk = true;
    std::string cells;
    for (const auto& [address, content] : log.wrongCells) {
      char cell[16];
      std::snprintf(cell, sizeof cell, " %04X=%02X", address & 0xFFFF, content & 0xFF);
      cells += cell;
    }
    result.problems.push_back(who + ": false \"- Verify OK\": " + std::to_string(differences) +
                              " records differ in memory or cannot be read (wrong cells:" + cells +
                              ")");
  }
  if (report != expected) {
    result.wrongReport = true;
    result.problems.push_back(
        who + ": verif.tmp is not the memory's: " + firstDifference(expected, report));
  }
}

std::optional<int> exitCode(const std::optional<ExitStatus>& status) {
  if (!status || !status->exited) return std::nullopt;
  return status->code;
}

/// True while the process has not ended (it is not reaped).
bool stillRunning(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void checkStatus(const std::string& who, const std::optional<ExitStatus>& status, Loader& loader,
                 CycleResult& result) {
  if (!status) {
    result.hang = true;
    result.problems.push_back(who + ": still running after " +
                              std::to_string(std::chrono::seconds(kCycleBound).count()) +
                              " s; the screen:\n" + loader.screen().dump());
    return;
  }
  if (!status->exited || !kDocumentedStatuses.contains(status->code)) {
    result.problems.push_back(who + ": ended " + describe(*status) + ", no documented status");
  }
  if (loader.modesNow().c_lflag != loader.modesAtStart().c_lflag) {
    result.problems.push_back(who + ": left its console in other modes");
  }
}

/// The number of the box a test bench ended with (status 7), as standard error says it.
std::string boxNumber(const std::optional<int>& status, Loader& loader) {
  if (status != 7) return {};
  const std::string said = loader.errorOutput();
  const std::size_t at = said.find("error ");
  if (at == std::string::npos) return {};
  return said.substr(at + 6, said.find(':', at) - at - 6);
}

/// The memory as a listing k731-sim starts with (--memory-from): one byte a record, from
/// the lowest address on, so the next step's controller holds what the last one left.
std::string memoryListing(const std::map<unsigned, unsigned>& memory) {
  char start[16];
  std::snprintf(start, sizeof start, "&H%04X\r\n", memory.begin()->first);
  std::string listing = start;
  for (unsigned address = memory.begin()->first; address <= memory.rbegin()->first; ++address) {
    const auto found = memory.find(address);
    listing += "1,M," + std::to_string(found == memory.end() ? 0 : found->second) + "\r\n";
  }
  return listing;
}

/// The backup a loader must keep of `memory` for a transfer file's records: its start
/// line, each record's size and name with the value the memory holds, and whose it is.
std::string expectedBackup(std::string_view transfer, const std::vector<TransferRecord>& records,
                           const std::map<unsigned, unsigned>& memory) {
  std::string backup(transfer.substr(0, transfer.find("\r\n") + 2));
  for (const TransferRecord& record : records) {
    std::vector<std::uint8_t> held;
    for (int i = 0; i < record.size; ++i) {
      const auto found = memory.find((record.address + static_cast<unsigned>(i)) & 0xFFFF);
      held.push_back(found == memory.end() ? 0 : static_cast<std::uint8_t>(found->second));
    }
    backup += std::to_string(record.size) + "," + record.name + "," + readBackText(held) + "\r\n";
  }
  return backup +
         "K731 backup of serial_number=SN01234567 listing_code='518244 ' structure_crc=1A2F\r\n";
}

/// The transfer file a restore of `backup` must write: its records, with this
/// controller's identity in the 13 records the transfer file always takes it into (the
/// lines of `ownTransfer` there).
std::string restoreTransfer(const std::string& backup, const std::string& ownTransfer) {
  const std::vector<std::string> kept = crlfLines(backup).value_or(std::vector<std::string>{});
  const std::vector<std::string> own = crlfLines(ownTransfer).value_or(std::vector<std::string>{});
  const std::set<int> identityRecords = {2, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 146, 147};
  std::string transfer;
  for (std::size_t line = 0; line < 155 && line < kept.size() && line < own.size(); ++line) {
    transfer += (identityRecords.contains(static_cast<int>(line)) ? own[line] : kept[line]) + "\r\n";
  }
  return transfer;
}

/// The files of a directory, by name.
std::set<std::string> filesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

/// Backup and load, a check, a restore of that backup and a check that keeps a backup,
/// in a row on one controller memory, each step a test bench under the seeded faults.
/// Before each step the memory is known (the listing it began with, then what the
/// last step left, handed on with --memory-from), so each backup kept is compared with
/// it byte for byte and each verdict with what the step left.
void runServiceModes(const CyclePlan& plan, TempDir& dir, CycleResult& result) {
  const std::string listing = plan.model == 1 ? "518244.txt" : "2207K4.txt";
  const std::string otherListing = plan.model == 1 ? "2207K4.txt" : "518244.txt";
  const std::string ownTransfer = expectedTransfer(listing, IdentityTexts{});
  const std::vector<TransferRecord> ownRecords = transferRecords(ownTransfer);
  std::map<unsigned, unsigned> memory;
  for (const TransferRecord& record : sampleRecords(otherListing)) {
    const std::vector<std::uint8_t> bytes = valueBytes(record);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      memory[(record.address + static_cast<unsigned>(i)) & 0xFFFF] = bytes[i];
    }
  }
  const std::string backups = dir.file("backups");
  std::filesystem::create_directory(backups);
  std::string restoreFrom;
  const std::string model = std::to_string(plan.model);
  struct Step {
    const char* name;
    std::vector<std::string> arguments;
    bool restore;
  };
  const std::vector<Step> steps = {
      {"backup and load", {"--model", model, "--backup", backups}, false},
      {"check", {"--model", model, "--verify-only"}, false},
      {"restore", {"--listing", ""}, true},
      {"check with a backup", {"--model", model, "--verify-only", "--backup", backups}, false},
  };
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const Step& step = steps[n];
    std::vector<std::string> arguments = step.arguments;
    if (step.restore) {
      if (restoreFrom.empty()) continue;  // the first step kept none
      arguments.back() = restoreFrom;
    }
    const std::string memoryFile = dir.file("memory-" + std::to_string(n) + ".txt");
    writeFile(memoryFile, memoryListing(memory));
    Simulator sim(dir, {"--memory-from", memoryFile, "--fault-seed",
                        std::to_string(plan.simulatorSeed + n), "--fault-rate",
                        std::to_string(plan.monitorRate), "--register-fault-rate",
                        std::to_string(plan.registerRate), "--fault-kinds", plan.kinds});
    if (sim.device().empty()) {
      result.problems.push_back("a simulator did not start: " + sim.errorOutput());
      return;
    }
    const std::set<std::string> before = filesIn(backups);
    std::filesystem::remove(dir.workFile("verif.tmp"));
    arguments.insert(arguments.begin(), {"--port", sim.device(), "--once"});
    Loader loader(dir, arguments, Keyboard::kPipe);
    loader.closeKeyboard();
    const std::optional<ExitStatus> status = loader.waitExit(kCycleBound);
    const std::string who = std::string(step.name) + " (step " + std::to_string(n + 1) + ")";
    checkStatus(who, status, loader, result);
    const std::optional<int> code = exitCode(status);
    ++result.steps;
    if (n == 0) {
      result.status = code;
      result.errorNumber = boxNumber(code, loader);
    }
    sim.stop();
    const SimLog log = sim.log();
    for (const auto& [kind, count] : log.faults) {
      if (kind != "seed") result.faults[kind] += count;  // a seed is no count
    }
    if (!log.complete) result.problems.push_back(who + ": the simulator's summary is missing");
    for (const std::string& name : filesIn(backups)) {
      if (before.contains(name)) continue;
      ++result.backupsKept;
      const std::string kept = readFile(backups + "/" + name);
      if (kept != expectedBackup(ownTransfer, ownRecords, memory)) {
        ++result.wrongBackups;
        result.problems.push_back(who + ": the backup " + name + " is not the memory's: " +
                                  firstDifference(expectedBackup(ownTransfer, ownRecords, memory),
                                                  kept));
      }
      if (n == 0) restoreFrom = backups + "/" + name;
    }
    for (const auto& [address, content] : log.memory) memory[address] = content;
    const std::vector<TransferRecord> records =
        step.restore ? transferRecords(restoreTransfer(readFile(restoreFrom), ownTransfer))
                     : ownRecords;
    if (code) {
      checkVerdict(who, *code, log, records, readFile(dir.workFile("verif.tmp")), result, &memory);
    }
  }
}

CycleResult runCycle(const CyclePlan& plan) {
  CycleResult result;
  result.plan = plan;
  if (plan.scenario == Scenario::kServiceModes) {
    TempDir dir;
    dir.copyExamples();
    runServiceModes(plan, dir, result);
    return result;
  }
  TempDir dir;
  dir.copyExamples();
  const std::string listing = plan.model == 1 ? "518244.txt" : "2207K4.txt";
  Simulator sim(dir, {"--fault-seed", std::to_string(plan.simulatorSeed), "--fault-rate",
                      std::to_string(plan.monitorRate), "--register-fault-rate",
                      std::to_string(plan.registerRate), "--fault-kinds", plan.kinds});
  std::unique_ptr<Simulator> otherSim;
  if (plan.scenario == Scenario::kSecondLoader) {
    otherSim = std::make_unique<Simulator>(
        dir, std::vector<std::string>{"--serial", kOtherController.serial, "--crc",
                                      kOtherController.crc});
  }
  if (sim.device().empty() || (otherSim && otherSim->device().empty())) {
    result.problems.push_back("a simulator did not start: " + sim.errorOutput());
    return result;
  }
  const std::string foreignFile = dir.workFile("transfer.foreign");
  if (plan.scenario == Scenario::kReplacedTransfer) {
    writeFile(foreignFile, expectedTransfer(listing, kOtherController));
  }
  const std::vector<std::string> bench = {"--model", std::to_string(plan.model), "--once"};
  auto benchOn = [&](const std::string& device) {
    std::vector<std::string> arguments = {"--port", device};
    arguments.insert(arguments.end(), bench.begin(), bench.end());
    return arguments;
  };
  Loader loader(dir, benchOn(sim.device()), Keyboard::kPipe);
  loader.closeKeyboard();

  std::unique_ptr<Loader> second;
  bool firstRanAtSecondsStart = false;
  const bool meddled =
      plan.scenario == Scenario::kSecondLoader || plan.scenario == Scenario::kReplacedTransfer;
  if (meddled && loader.shows(plan.trigger, kCycleBound)) {
    if (plan.scenario == Scenario::kSecondLoader) {
      second = std::make_unique<Loader>(dir, benchOn(otherSim->device()), Keyboard::kPipe);
      firstRanAtSecondsStart = stillRunning(loader.pid());
      second->closeKeyboard();
    } else if (std::rename(foreignFile.c_str(), dir.workFile("transfer.txt").c_str()) != 0) {
      result.problems.push_back("could not replace transfer.txt");
    }
  }
  const std::optional<ExitStatus> status = loader.waitExit(kCycleBound);
  // Taken at once: a second loader that is let run writes its own report there.
  const std::string report = readFile(dir.workFile("verif.tmp"));
  const bool secondEndedFirst = second && !stillRunning(second->pid());
  result.status = exitCode(status);
  checkStatus("loader", status, loader, result);
  result.errorNumber = boxNumber(result.status, loader);

  sim.stop();
  const SimLog log = sim.log();
  result.faults = log.faults;
  if (!log.complete) result.problems.push_back("the simulator's summary is missing");
  const std::vector<TransferRecord> records =
      transferRecords(expectedTransfer(listing, IdentityTexts{}));
  if (result.status) {
    checkVerdict("loader", *result.status, log, records, report, result);
  }

  if (second) {
    const std::optional<ExitStatus> secondStatus = second->waitExit(kCycleBound);
    result.secondStatus = exitCode(secondStatus);
    checkStatus("second loader", secondStatus, *second, result);
    otherSim->stop();
    const bool refused = result.secondStatus == 2 &&
                         second->errorOutput().find("another loader") != std::string::npos;
    // Its whole run inside the first one's: it must have been refused at its start.
    if (firstRanAtSecondsStart && secondEndedFirst && !refused) {
      result.problems.push_back(
          "second loader: ran a cycle in the working directory of a running loader (status " +
          (result.secondStatus ? std::to_string(*result.secondStatus) : std::string("none")) + ")");
    }
    if (result.secondStatus && !refused) {
      // Its report is the same file as the first loader's: only its verdict is checked.
      int differences = 0;
      const SimLog otherLog = otherSim->log();
      expectedReport(transferRecords(expectedTransfer(listing, kOtherController)),
                     otherLog.memory, otherLog.unreadable, &differences);
      if (*result.secondStatus == 0 && differences > 0) {
        result.falseOk = true;
        result.problems.push_back("second loader: false \"- Verify OK\"");
      }
    }
  }
  return result;
}

std::string describePlan(const CyclePlan& plan) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", plan.monitorRate);
  std::string text = "cycle " + std::to_string(plan.index) + " (" + scenarioName(plan.scenario);
  if (plan.scenario == Scenario::kSecondLoader || plan.scenario == Scenario::kReplacedTransfer) {
    text += " at \"" + plan.trigger + "\"";
  }
  char registerRate[32];
  std::snprintf(registerRate, sizeof registerRate, "%g", plan.registerRate);
  return text + ", model " + std::to_string(plan.model) + ", k731-sim --fault-seed " +
         std::to_string(plan.simulatorSeed) + " --fault-rate " + rate +
         " --register-fault-rate " + registerRate + " --fault-kinds " + plan.kinds + ")";
}

/// The soak's figures, one "soak ..." line each.
void printFigures(std::uint64_t seed, const std::vector<CycleResult>& results, double seconds) {
  std::map<std::string, long> faults;
  std::map<std::string, long> outcomes;
  std::map<Scenario, std::map<std::string, long>> scenarios;
  long falseOk = 0, wrongReports = 0, hangs = 0, failed = 0;
  long serviceCycles = 0, serviceSteps = 0, backupsKept = 0, wrongBackups = 0;
  for (const CycleResult& result : results) {
    for (const auto& [kind, count] : result.faults) {
      if (kind != "seed") faults[kind] += count;
    }
    std::string outcome = result.hang     ? "hang"
                          : result.status ? std::to_string(*result.status)
                                          : "signal";
    if (result.status == 7) outcome += "/error-" + result.errorNumber;
    ++outcomes[outcome];
    ++scenarios[result.plan.scenario][outcome];
    if (result.plan.scenario == Scenario::kSecondLoader) {
      ++scenarios[result.plan.scenario]
                 ["second-" + (result.secondStatus ? std::to_string(*result.secondStatus)
                                                   : std::string("none"))];
    }
    if (!result.problems.empty()) ++scenarios[result.plan.scenario]["failed"];
    if (result.plan.scenario == Scenario::kServiceModes) ++serviceCycles;
    serviceSteps += result.steps;
    backupsKept += result.backupsKept;
    wrongBackups += result.wrongBackups;
    falseOk += result.falseOk;
    wrongReports += result.wrongReport;
    hangs += result.hang;
    failed += !result.problems.empty();
  }
  std::printf("soak seed=%llu cycles=%zu wall_seconds=%.1f\n",
              static_cast<unsigned long long>(seed), results.size(), seconds);
  std::string line = "soak faults total=" + std::to_string(faults["total"]);
  for (const char* kind : kKinds)
    line += " " + std::string(kind) + "=" + std::to_string(faults[kind]);
  std::printf("%s\n", line.c_str());
  line = "soak outcomes";
  for (const auto& [outcome, count] : outcomes) line += " " + outcome + "=" + std::to_string(count);
  std::printf("%s\n", line.c_str());
  for (const auto& [scenario, counts] : scenarios) {
    line = std::string("soak scenario ") + scenarioName(scenario);
    for (const auto& [outcome, count] : counts) line += " " + outcome + "=" + std::to_string(count);
    std::printf("%s\n", line.c_str());
  }
  std::printf("soak service cycles=%ld steps=%ld backups_kept=%ld wrong_backups=%ld\n",
              serviceCycles, serviceSteps, backupsKept, wrongBackups);
  std::printf("soak false_ok=%ld wrong_reports=%ld hangs=%ld failed_cycles=%ld\n", falseOk,
              wrongReports, hangs, failed);
  std::fflush(stdout);
}

TEST(Soak, SeededFaultCyclesNeverGiveAVerdictTheMemoryDoesNotBear) {
  const auto seed = static_cast<std::uint64_t>(environmentNumber("K731_SOAK_SEED", 731));
  const int cycles =
      static_cast<int>(environmentNumber("K731_SOAK_CYCLES", drivesWindowsProgram() ? kWindowsCycles
                                                                      : K731_SOAK_DEFAULT_CYCLES));
  // The Windows program (under scripts/wine-masked) takes a COM port of its shard's few,
  // in turn: one cycle at a time, so a cycle's two loaders never meet another cycle's on a port.
  const long defaultJobs = drivesWindowsProgram() ? 1 : 8;
  const int jobs =
      std::max(1, static_cast<int>(environmentNumber("K731_SOAK_JOBS", defaultJobs)));
  const int only = static_cast<int>(environmentNumber("K731_SOAK_CYCLE", -1));
  std::printf("soak K731_SOAK_SEED=%llu K731_SOAK_CYCLES=%d K731_SOAK_JOBS=%d%s\n",
              static_cast<unsigned long long>(seed), cycles, jobs,
              only >= 0 ? (" K731_SOAK_CYCLE=" + std::to_string(only)).c_str() : "");
  std::fflush(stdout);

  std::vector<CyclePlan> plans;
  if (only >= 0) plans.push_back(planCycle(seed, only));  // whatever the number of cycles
  for (int i = 0; only < 0 && i < cycles; ++i) plans.push_back(planCycle(seed, i));
  if (const char* kinds = std::getenv("K731_SOAK_KINDS"); kinds != nullptr && *kinds != '\0') {
    std::printf("soak K731_SOAK_KINDS=%s\n", kinds);
    for (CyclePlan& plan : plans) keepOnlyKinds(plan, kinds);
  }
  std::vector<CycleResult> results(plans.size());
  std::atomic<std::size_t> next = 0;
  const SteadyTime started = now();
  auto worker = [&] {
    for (std::size_t i; (i = next++) < plans.size();) {
      try {
        results[i] = runCycle(plans[i]);
      } catch (const std::exception& failure) {
        results[i].plan = plans[i];
        results[i].problems.push_back(std::string("the harness failed: ") + failure.what());
      }
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  printFigures(seed, results, secondsBetween(started, now()));

  int reported = 0;
  for (const CycleResult& result : results) {
    if (result.problems.empty()) continue;
    if (++reported > 20) continue;  // the figures count the rest
    std::string problems;
    for (const std::string& problem : result.problems) problems += "\n  " + problem;
    ADD_FAILURE() << describePlan(result.plan) << ":" << problems
                  << "\n  replay: K731_SOAK_SEED=" << seed
                  << " K731_SOAK_CYCLE=" << result.plan.index;
  }
}

}  // namespace
}  // namespace k731e2e
