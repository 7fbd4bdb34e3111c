#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records_directory.h"

namespace k731 {

/// A records directory in memory, for tests: every row and copy in the order stored,
/// and, with `failWith`, every store failing with that error number and storing nothing
/// (with `failCopiesWith`, only the copies). A copy whose name is stored already is
/// refused as an existing file is.
class FakeRecordsDirectory : public RecordsDirectory {
 public:
  struct Stored {
    std::string name;     ///< "cycles.csv" for a row, else the copy's name
    std::string content;  ///< the row, or the copy's content
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> stored;
  std::optional<int> failWith;
  std::optional<int> failCopiesWith;

  void appendRow(std::string_view row) override;
  bool keepCopy(const std::string& name, std::string_view content) override;
};

}  // namespace k731
