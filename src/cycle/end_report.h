#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace k731 {

/// The widest line the loader writes on standard error, "k731-loader: " included, so
/// that no line wraps on an 80-column terminal.
inline constexpr std::size_t kErrorLineWidth = 80;

/// Each line of `report` (lines apart by '\n') after "k731-loader: ", cut to
/// kErrorLineWidth with "..." at its end when longer, each with its line end.
std::string errorLines(std::string_view report);

/// Why a run whose last verdict was "- Verify Failed" ended so: "verify failed: 3
/// differences (A, B, C), see verif.tmp", naming as many of the differing records as
/// fit in one line of standard error and "..." for the rest.
std::string verifyFailedReport(const std::vector<std::string>& differingNames);

/// Why the program ended with `exitStatus` when nothing more is known of it: the end
/// of the keyboard input, a signal; empty for an end that needs no word.
std::string endReportFor(int exitStatus);

}  // namespace k731
