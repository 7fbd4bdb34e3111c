#include "listing/own_transfer_file.h"

#include <gtest/gtest.h>

#include "listing/transfer_file.h"
#include "platform/fake_file_system.h"
#include "platform/test_outcomes.h"

namespace k731 {
namespace {

constexpr const char* kWritten = "&H1000\r\n1,A,5\r\n";

class OwnTransferFileTest : public ::testing::Test {
 protected:
  void writeTransfer(const std::string& bytes) {
    auto file = cycleFiles_.createFile(kTransferFileName);
    file->write(bytes.substr(0, 8));
    file->write(bytes.substr(8));
    file->close();
  }

  InMemoryFileSystem disk_;
  OwnTransferFile cycleFiles_{disk_};
};

TEST_F(OwnTransferFileTest, TheTransferFileThisCycleWroteReadsBack) {
  writeTransfer(kWritten);
  EXPECT_EQ(kWritten, cycleFiles_.readFile(kTransferFileName));
  EXPECT_EQ(kWritten, cycleFiles_.readFile(kTransferFileName)) << "as often as it is read";
}

// Whatever another program did to the file by name, none of it is taken for this
// controller's records.
TEST_F(OwnTransferFileTest, ATransferFileChangedByAnotherProgramIs75) {
  const struct {
    const char* name;
    const char* onDisk;
  } cases[] = {
      {"another controller's transfer file", "&H1000\r\n1,A,6\r\n"},
      {"cut short", "&H1000\r\n1,A,"},
      {"grown", "&H1000\r\n1,A,5\r\n1,B,1\r\n"},
      {"emptied", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeTransfer(kWritten);
    disk_.files[kTransferFileName] = c.onDisk;
    EXPECT_EQ(75, errorNumberOf([&] { cycleFiles_.readFile(kTransferFileName); }));
  }
  writeTransfer(kWritten);
  disk_.files.erase(kTransferFileName);
  EXPECT_EQ(53, errorNumberOf([&] { cycleFiles_.readFile(kTransferFileName); }))
      << "a removed file is missing, as before";
}

TEST_F(OwnTransferFileTest, OtherFilesPassThrough) {
  disk_.files["518244.txt"] = "listing";
  EXPECT_EQ("listing", cycleFiles_.readFile("518244.txt"));
  disk_.files[kTransferFileName] = "an earlier cycle's";
  EXPECT_EQ("an earlier cycle's", cycleFiles_.readFile(kTransferFileName))
      << "before this cycle writes one, the file is read as it stands";
  cycleFiles_.createFile("verif.tmp")->write("report");
  EXPECT_EQ("report", disk_.files["verif.tmp"]);
}

}  // namespace
}  // namespace k731
