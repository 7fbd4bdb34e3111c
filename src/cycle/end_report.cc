#include "cycle/end_report.h"

#include <algorithm>

#include "monitor/read_back_verifier.h"
#include "platform/program_end.h"
#include "platform/terminal_safe_text.h"

namespace k731 {

namespace {

constexpr std::string_view kProgramName = "k731-loader: ";
constexpr std::string_view kCut = "...";

std::string errorLine(std::string_view text) {
  std::string line(kProgramName);
  line += text;
  if (line.size() > kErrorLineWidth) line = line.substr(0, kErrorLineWidth - kCut.size()) += kCut;
  return line + "\n";
}

std::string signalName(int signalNumber) {
  switch (signalNumber) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 3: return "SIGQUIT";
    case 15: return "SIGTERM";
    default: return "signal " + std::to_string(signalNumber);
  }
}

}  // namespace

std::string errorLines(std::string_view report) {
  std::string lines;
  for (std::size_t start = 0; start <= report.size();) {
    const std::size_t end = std::min(report.find('\n', start), report.size());
    lines += errorLine(report.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string verifyFailedReport(const std::vector<std::string>& differingNames) {
  const std::size_t count = differingNames.size();
  const std::string head = "verify failed: " + std::to_string(count) +
                           (count == 1 ? " difference (" : " differences (");
  const std::string tail = std::string("), see ") + kReportFileName;
  const std::size_t room = kErrorLineWidth - kProgramName.size() - head.size() - tail.size();
  std::string names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string next = (i == 0 ? "" : ", ") + terminalSafeText(differingNames[i]);
    const bool last = i + 1 == count;
    if (names.size() + next.size() + (last ? 0 : kCut.size()) > room) {
      names += kCut;
      break;
    }
    names += next;
  }
  return head + names + tail;
}

std::string endReportFor(int exitStatus) {
  if (exitStatus == exit_status::kKeyboardEnded) return "standard input: the keyboard input ended";
  if (exitStatus > exit_status::kSignalBase) {
    return "ended by " + signalName(exitStatus - exit_status::kSignalBase);
  }
  return {};
}

}  // namespace k731
