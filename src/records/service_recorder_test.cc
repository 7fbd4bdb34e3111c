#include "records/service_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/fake_records_directory.h"
#include "platform/fake_clock.h"
#include "platform/fake_file_system.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using Stored = FakeRecordsDirectory::Stored;

constexpr const char* kStem = "20261224T101500+0100-SN_0000042";

class ServiceRecorderTest : public testing::Test {
 protected:
  // Each reading of the wall clock is one second after the last.
  ServiceRecorderTest()
      : recorder(directory, files, clock,
                 [this] { return LocalTime{2026, 12, 24, 10, 15, seconds++, 3600}; },
                 "k731-loader 9.8.7", "bench-7") {}

  void write(const std::string& name, const std::string& content) {
    auto file = recorder.files().createFile(name);
    file->write(content);
    file->close();
  }

  // The cycle's steps up to reading the controller, which every recorded cycle passes.
  void cycleToReading() {
    seconds = 0;
    recorder.beginCycle("/dev/ttyUSB1");
    recorder.beginReading();
    recorder.values().serialNumber = "SN/0000042";
  }

  // A cycle that wrote both files and came to its verdict.
  void verifiedCycle(const std::string& transfer, const std::string& report) {
    cycleToReading();
    write("transfer.txt", transfer);
    write("verif.tmp", report);
    recorder.values().differences = 0;
    recorder.endCycle(CycleOutcome::kVerifyOk);
  }

  ServiceRecord expectedRecord(CycleOutcome outcome, int errorNumber = 0) const {
    ServiceRecord record;
    record.start = LocalTime{2026, 12, 24, 10, 15, 0, 3600};
    record.end = LocalTime{2026, 12, 24, 10, 15, 1, 3600};
    record.port = "/dev/ttyUSB1";
    record.serialNumber = "SN/0000042";
    record.outcome = outcome;
    record.errorNumber = errorNumber;
    record.loaderVersion = "k731-loader 9.8.7";
    record.workstation = "bench-7";
    return record;
  }

  // The rows stored, in order.
  std::vector<std::string> rows() const {
    std::vector<std::string> found;
    for (const Stored& file : directory.stored) {
      if (file.name == "cycles.csv") found.push_back(file.content);
    }
    return found;
  }

  int seconds = 0;
  FakeClock clock;
  FakeRecordsDirectory directory;
  InMemoryFileSystem files;
  ServiceRecorder recorder;
};

TEST_F(ServiceRecorderTest, AVerifiedCycleKeepsItsCopiesBeforeItsRow) {
  cycleToReading();
  write("transfer.txt", "4096\r\n2,A,1\r\n");
  write("other.txt", "not kept");
  write("verif.tmp", "report\r\n");
  recorder.values().differences = 1;
  clock.advance(std::chrono::milliseconds(7349));
  recorder.endCycle(CycleOutcome::kVerifyFailed);

  ServiceRecord record = expectedRecord(CycleOutcome::kVerifyFailed);
  record.differences = 1;
  record.duration = std::chrono::milliseconds(7349);
  record.transferCopy = std::string(kStem) + ".transfer.txt";
  record.reportCopy = std::string(kStem) + ".verif.txt";
  EXPECT_EQ((std::vector<Stored>{
                {record.transferCopy, "4096\r\n2,A,1\r\n"},
                {record.reportCopy, "report\r\n"},
                {"cycles.csv", serviceRecordRow(record)},
            }),
            directory.stored);
  EXPECT_EQ("report\r\n", files.files["verif.tmp"]) << "the working directory's files as before";
  EXPECT_EQ("not kept", files.files["other.txt"]);
}

TEST_F(ServiceRecorderTest, OnlyCyclesThatBeganReadingAreRecordedAndOnlyOnce) {
  recorder.beginCycle("/dev/ttyUSB1");
  recorder.endCycle(CycleOutcome::kErrorBox, 68);  // the port did not open: nothing read
  EXPECT_TRUE(directory.stored.empty());

  cycleToReading();
  recorder.endCycle(CycleOutcome::kErrorBox, 53);
  recorder.endCycle(CycleOutcome::kInterrupted);  // the end of the program after it
  EXPECT_EQ((std::vector<Stored>{
                {"cycles.csv", serviceRecordRow(expectedRecord(CycleOutcome::kErrorBox, 53))},
            }),
            directory.stored);
}

// A cycle that stopped before its verification created no report; the report and the
// transfer file on disk belong to an earlier cycle and must not be kept as this one's.
TEST_F(ServiceRecorderTest, AnEarlierCyclesFilesAreNeverKeptForThisOne) {
  verifiedCycle("first\r\n", "first report\r\n");
  directory.stored.clear();

  cycleToReading();
  EXPECT_EQ("", recorder.values().listingFile) << "values of the earlier cycle forgotten";
  write("transfer.txt", "second\r\n");
  recorder.endCycle(CycleOutcome::kErrorBox, 61);
  EXPECT_EQ((std::vector<Stored>{
                {"cycles.csv", serviceRecordRow(expectedRecord(CycleOutcome::kErrorBox, 61))},
            }),
            directory.stored);
  directory.stored.clear();

  cycleToReading();
  write("verif.tmp", "third report\r\n");
  recorder.endCycle(CycleOutcome::kVerifyOk);
  ServiceRecord record = expectedRecord(CycleOutcome::kVerifyOk);
  record.reportCopy = std::string(kStem) + ".verif.txt";
  EXPECT_EQ((std::vector<Stored>{
                {record.reportCopy, "third report\r\n"},
                {"cycles.csv", serviceRecordRow(record)},
            }),
            directory.stored)
      << "the report only, no transfer file of its own";
}

// Cycles on controllers of one serial number that begin in the same second (an unpaced
// bench, a clock set back, a second loader on the directory) keep their copies apart,
// each pair under one name, and each row names its own.
TEST_F(ServiceRecorderTest, CyclesOfTheSameSecondKeepTheirCopiesApart) {
  verifiedCycle("transfer 1", "report 1");
  verifiedCycle("transfer 2", "report 2");
  directory.stored.push_back({std::string(kStem) + "-3.verif.txt", "another loader's"});
  verifiedCycle("transfer 3", "report 3");

  auto stored = [&](const std::string& name) {
    for (const Stored& file : directory.stored) {
      if (file.name == name) return file.content;
    }
    return std::string("(none)");
  };
  const std::string stem = kStem;
  EXPECT_EQ("transfer 1", stored(stem + ".transfer.txt"));
  EXPECT_EQ("report 1", stored(stem + ".verif.txt"));
  EXPECT_EQ("transfer 2", stored(stem + "-2.transfer.txt"));
  EXPECT_EQ("report 2", stored(stem + "-2.verif.txt"));
  EXPECT_EQ("transfer 3", stored(stem + "-3.transfer.txt"));
  EXPECT_EQ("another loader's", stored(stem + "-3.verif.txt"));
  EXPECT_EQ("report 3", stored(stem + "-4.verif.txt"));

  const std::vector<std::string> rowsStored = rows();
  ASSERT_EQ(3u, rowsStored.size());
  const char* const named[][2] = {
      {".transfer.txt", ".verif.txt"}, {"-2.transfer.txt", "-2.verif.txt"},
      {"-3.transfer.txt", "-4.verif.txt"}};
  for (std::size_t cycle = 0; cycle < 3; ++cycle) {
    ServiceRecord record = expectedRecord(CycleOutcome::kVerifyOk);
    record.differences = 0;
    record.transferCopy = stem + named[cycle][0];
    record.reportCopy = stem + named[cycle][1];
    EXPECT_EQ(serviceRecordRow(record), rowsStored[cycle]) << "cycle " << cycle + 1;
  }
}

// A copy that cannot be kept never costs the row: the row says so, and the failure is
// told after it, once.
TEST_F(ServiceRecorderTest, ACopyThatFailsStillLeavesTheRow) {
  cycleToReading();
  write("transfer.txt", "4096\r\n");
  write("verif.tmp", "report\r\n");
  directory.failCopiesWith = 61;
  EXPECT_EQ(61, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kVerifyOk); }));
  EXPECT_EQ(0, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kErrorBox, 61); }));

  ServiceRecord record = expectedRecord(CycleOutcome::kVerifyOk);
  record.transferCopy = "error 61";
  record.reportCopy = "error 61";
  EXPECT_EQ((std::vector<Stored>{{"cycles.csv", serviceRecordRow(record)}}), directory.stored);

  directory.failCopiesWith.reset();  // the next cycle's copies are kept
  EXPECT_EQ(0, errorNumberOf([&] { verifiedCycle("4096\r\n", "report\r\n"); }))
      << "an earlier cycle's failure is not this one's";
}

// The box names what failed first: the copy of the transfer file, though the report's
// copy failed after it too.
TEST_F(ServiceRecorderTest, TheFirstCopyFailureIsTheOneTold) {
  cycleToReading();
  write("transfer.txt", "4096\r\n");
  write("verif.tmp", "report\r\n");
  directory.failCopiesWith = 61;
  try {
    recorder.endCycle(CycleOutcome::kVerifyOk);
    FAIL() << "the copies' failure was not told";
  } catch (const OperationError& error) {
    EXPECT_EQ(61, error.number());
    EXPECT_EQ(std::string(kStem) + ".transfer.txt: cannot store", error.diagnostic());
  }
}

TEST_F(ServiceRecorderTest, AFailingRowIsToldOnce) {
  cycleToReading();
  directory.failWith = 61;
  EXPECT_EQ(61, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kVerifyOk); }));
  EXPECT_EQ(0, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kErrorBox, 61); }));
}

// The disk filled up while the report was written: the step gets its error, and the
// copy is what the disk holds, not what the step meant to write.
TEST_F(ServiceRecorderTest, ACopyIsWhatTheDiskHolds) {
  cycleToReading();
  write("transfer.txt", "4096\r\n");
  files.diskSpace = files.used() + 4;
  auto report = recorder.files().createFile("verif.tmp");
  EXPECT_EQ(61, errorNumberOf([&] { report->write("report\r\n"); }));
  recorder.endCycle(CycleOutcome::kErrorBox, 61);
  ASSERT_EQ(3u, directory.stored.size());
  EXPECT_EQ((Stored{std::string(kStem) + ".verif.txt", "repo"}), directory.stored[1]);
}

}  // namespace
}  // namespace k731
