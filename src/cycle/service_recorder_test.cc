#include "cycle/service_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cycle/fake_records_directory.h"
#include "platform/fake_file_system.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

using Stored = FakeRecordsDirectory::Stored;

class ServiceRecorderTest : public testing::Test {
 protected:
  // Each reading of the wall clock is one second after the last.
  ServiceRecorderTest()
      : recorder(directory, files,
                 [this] { return LocalTime{2026, 12, 24, 10, 15, seconds++, 3600}; }) {}

  void write(const std::string& name, const std::string& content) {
    auto file = recorder.files().createFile(name);
    file->write(content);
    file->close();
  }

  // The cycle's steps up to the model choice, which every recorded cycle passes.
  void cycleToModelChoice() {
    recorder.beginCycle("/dev/ttyUSB1");
    recorder.values().serialNumber = "SN/0000042";
    recorder.reachModelChoice();
  }

  ServiceRecord expectedRecord(CycleOutcome outcome, int errorNumber = 0) const {
    ServiceRecord record;
    record.start = LocalTime{2026, 12, 24, 10, 15, 0, 3600};
    record.end = LocalTime{2026, 12, 24, 10, 15, 1, 3600};
    record.port = "/dev/ttyUSB1";
    record.serialNumber = "SN/0000042";
    record.outcome = outcome;
    record.errorNumber = errorNumber;
    return record;
  }

  int seconds = 0;
  FakeRecordsDirectory directory;
  InMemoryFileSystem files;
  ServiceRecorder recorder;
};

TEST_F(ServiceRecorderTest, AVerifiedCycleKeepsItsCopiesBeforeItsRow) {
  cycleToModelChoice();
  write("transfer.txt", "4096\r\n2,A,1\r\n");
  write("other.txt", "not kept");
  write("verif.tmp", "report\r\n");
  recorder.values().differences = 1;
  recorder.endCycle(CycleOutcome::kVerifyFailed);

  ServiceRecord record = expectedRecord(CycleOutcome::kVerifyFailed);
  record.differences = 1;
  EXPECT_EQ((std::vector<Stored>{
                {"20261224T101500+0100-SN_0000042.transfer.txt", "4096\r\n2,A,1\r\n"},
                {"20261224T101500+0100-SN_0000042.verif.txt", "report\r\n"},
                {"cycles.csv", serviceRecordRow(record)},
            }),
            directory.stored);
  EXPECT_EQ("report\r\n", files.files["verif.tmp"]) << "the working directory's files as before";
  EXPECT_EQ("not kept", files.files["other.txt"]);
}

TEST_F(ServiceRecorderTest, OnlyCyclesThatReachedTheModelChoiceAreRecordedAndOnlyOnce) {
  recorder.beginCycle("/dev/ttyUSB1");
  recorder.endCycle(CycleOutcome::kErrorBox, 68);  // no controller: nothing to record
  EXPECT_TRUE(directory.stored.empty());

  seconds = 0;
  cycleToModelChoice();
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
  cycleToModelChoice();
  write("transfer.txt", "first\r\n");
  write("verif.tmp", "first report\r\n");
  recorder.endCycle(CycleOutcome::kVerifyOk);
  directory.stored.clear();

  seconds = 0;
  cycleToModelChoice();
  EXPECT_EQ("", recorder.values().listingFile) << "values of the earlier cycle forgotten";
  write("transfer.txt", "second\r\n");
  recorder.endCycle(CycleOutcome::kErrorBox, 61);
  EXPECT_EQ((std::vector<Stored>{
                {"cycles.csv", serviceRecordRow(expectedRecord(CycleOutcome::kErrorBox, 61))},
            }),
            directory.stored);
  directory.stored.clear();

  seconds = 0;
  cycleToModelChoice();
  write("verif.tmp", "third report\r\n");
  recorder.endCycle(CycleOutcome::kVerifyOk);
  ASSERT_EQ(2u, directory.stored.size()) << "the report only, no transfer file of its own";
  EXPECT_EQ("third report\r\n", directory.stored[0].content);
}

TEST_F(ServiceRecorderTest, AFailingRecordIsToldOnce) {
  cycleToModelChoice();
  directory.failWith = 61;
  EXPECT_EQ(61, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kVerifyOk); }));
  EXPECT_EQ(0, errorNumberOf([&] { recorder.endCycle(CycleOutcome::kErrorBox, 61); }));
}

// The disk filled up while the report was written: the step gets its error, and the
// copy is what the disk holds, not what the step meant to write.
TEST_F(ServiceRecorderTest, ACopyIsWhatTheDiskHolds) {
  cycleToModelChoice();
  write("transfer.txt", "4096\r\n");
  files.diskSpace = files.used() + 4;
  auto report = recorder.files().createFile("verif.tmp");
  EXPECT_EQ(61, errorNumberOf([&] { report->write("report\r\n"); }));
  recorder.endCycle(CycleOutcome::kErrorBox, 61);
  ASSERT_EQ(3u, directory.stored.size());
  EXPECT_EQ((Stored{"20261224T101500+0100-SN_0000042.verif.txt", "repo"}), directory.stored[1]);
}

}  // namespace
}  // namespace k731
