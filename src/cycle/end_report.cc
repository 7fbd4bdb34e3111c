#include "cycle/end_report.h"

#include "cycle/shell_words.h"

#include <algorithm>

#include "monitor/read_back_verifier.h"
#include "platform/program_end.h"
#include "platform/terminal_safe_text.h"

namespace k731 {

namespace {

constexpr std::string_view kProgramName = "k731-loader: ";
constexpr std::string_view kContinuation = "    ";
constexpr std::string_view kCut = "...";
// The names a workstation gives its adapters for good: long, and their last part
// alone tells the adapter.
constexpr std::string_view kDeviceLinkFolders[] = {"/dev/serial/by-id/", "/dev/serial/by-path/"};

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string shortenedDevicePaths(std::string_view line) {
  std::string shortened(line);
  for (std::string_view folder : kDeviceLinkFolders) {
    for (std::size_t at = shortened.find(folder); at != std::string::npos;
         at = shortened.find(folder, at)) {
      shortened.erase(at, folder.size());
    }
  }
  return shortened;
}

// Where a line of `text` no wider than `room` ends: at its last blank that fits, or,
// for a word wider than the line, at the last whole character that fits.
std::size_t breakWithin(std::string_view text, std::size_t room) {
  const std::size_t blank = text.rfind(' ', room);
  if (blank != std::string_view::npos && blank > 0) return blank;
  std::size_t at = room;
  while (at > 1 && isUtf8Continuation(text[at])) --at;
  return at;
}

std::string errorLine(std::string_view text) {
  const std::string shortened = text.size() + kProgramName.size() > kErrorLineWidth
                                    ? shortenedDevicePaths(text)
                                    : std::string(text);
  std::string_view rest = shortened;
  std::string lines;
  std::string_view lead = kProgramName;
  while (rest.size() > kErrorLineWidth - lead.size()) {
    const std::size_t end = breakWithin(rest, kErrorLineWidth - lead.size());
    lines += std::string(lead) + std::string(rest.substr(0, end)) + "\n";
    rest.remove_prefix(end);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    lead = kContinuation;
  }
  return lines + std::string(lead) + std::string(rest) + "\n";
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

std::string differencesHead(std::size_t count) {
  return "verify failed: " + std::to_string(count) +
         (count == 1 ? " difference (" : " differences (");
}

const std::string kVerifyFailedTail = std::string("), see ") + kReportFileName;

// A word of the restore command, as the shell must pass it on: a path is taken byte for
// byte, so nothing in it is escaped, only quoted; an empty word is quoted to stay a word.
std::string shellWord(std::string_view word) {
  if (!word.empty() && isPlainShellText(word)) return std::string(word);
  return singleQuoted(word);
}

constexpr std::string_view kCommandIndent = "  ";
constexpr std::string_view kCommandContinuation = " \\";

// A word wider than a line of its own, in pieces at the start of lines, each piece
// quoted apart: a shell joins them again where a backslash ends the line.
std::string piecesOfWord(std::string_view word) {
  const std::size_t room = kErrorLineWidth - 1;
  std::string lines;
  while (!word.empty()) {
    std::size_t length = std::min(word.size(), room);
    while (length > 1 && shellWord(word.substr(0, length)).size() > room) --length;
    while (length > 1 && length < word.size() && isUtf8Continuation(word[length])) --length;
    lines += shellWord(word.substr(0, length));
    word.remove_prefix(length);
    if (!word.empty()) lines += "\\\n";
  }
  return lines;
}

// The command's words on as few lines as fit, each line within the width.
std::string commandLines(const std::string& port, const std::string& backupPath) {
  const std::vector<std::string> words = {"k731-loader", "--port", port, "--listing", backupPath};
  std::string lines;
  std::string line(kCommandIndent);
  bool lineHasWord = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = shellWord(words[i]);
    const std::size_t reserve = i + 1 < words.size() ? kCommandContinuation.size() : 0;
    if (lineHasWord && line.size() + 1 + word.size() + reserve <= kErrorLineWidth) {
      line += " " + word;
      continue;
    }
    if (lineHasWord) {
      lines += line + std::string(kCommandContinuation) + "\n";
      line = std::string(kContinuation);
    }
    if (line.size() + word.size() + reserve > kErrorLineWidth) {
      lines += piecesOfWord(words[i]);
      line.clear();
      if (i + 1 == words.size()) {
        lines += "\n";
      } else {
        lines += std::string(kCommandContinuation) + "\n";
        line = std::string(kContinuation);
      }
      lineHasWord = false;
      continue;
    }
    line += word;
    lineHasWord = true;
  }
  return line.empty() ? lines : lines + line + "\n";
}

std::string partWrittenHead(const PartWrite& write) {
  const std::string state = write.recordsLoaded >= write.recordsInListing
                                ? " not verified: "
                                : " left part-written: ";
  return "controller " + terminalSafeText(write.serialNumber) + state +
         std::to_string(write.recordsLoaded) + " of " + std::to_string(write.recordsInListing) +
         " records loaded";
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
  const std::string head = differencesHead(count);
  const std::size_t room =
      kErrorLineWidth - kProgramName.size() - head.size() - kVerifyFailedTail.size();
  std::string names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = terminalSafeText(differingNames[i]);
    if (i == 0) {
      // The first is always named: whole when it fits alone, else as much as fits.
      names = name.size() <= room ? name : name.substr(0, room - kCut.size()) + std::string(kCut);
      if (name.size() > room) break;
      continue;
    }
    const std::string next = ", " + name;
    const bool last = i + 1 == count;
    if (names.size() + next.size() + (last ? 0 : kCut.size()) > room) {
      names += kCut;
      break;
    }
    names += next;
  }
  return head + names + kVerifyFailedTail;
}

std::string verifyFailedCause(const std::vector<std::string>& differingNames) {
  std::string names;
  for (const std::string& name : differingNames) {
    names += (names.empty() ? "" : ", ") + terminalSafeText(name);
  }
  return differencesHead(differingNames.size()) + names + kVerifyFailedTail;
}

std::string endReportFor(int exitStatus) {
  if (exitStatus == exit_status::kKeyboardEnded) return "standard input: the keyboard input ended";
  if (exitStatus > exit_status::kSignalBase) {
    return "ended by " + signalName(exitStatus - exit_status::kSignalBase);
  }
  return {};
}

std::string partWrittenReport(const PartWrite& write) {
  std::string report = errorLines(partWrittenHead(write));
  if (write.backupPath.empty()) return report;
  report += errorLines("its values before loading: " + terminalSafeText(write.backupPath));
  // A path or port that a terminal would not show as it is cannot be pasted back.
  if (terminalSafeText(write.backupPath) != write.backupPath ||
      terminalSafeText(write.port) != write.port) {
    return report;
  }
  return report + errorLines("to load them back:") + commandLines(write.port, write.backupPath);
}

std::string partWrittenText(const PartWrite& write) {
  const std::string head = partWrittenHead(write);
  return write.backupPath.empty() ? head
                                  : head + "; its values before loading: " +
                                        terminalSafeText(write.backupPath);
}

std::string partWrittenCause(const PartWrite& write) {
  const std::string state = write.recordsLoaded >= write.recordsInListing
                                ? " not verified: "
                                : " left part-written: ";
  return terminalSafeText(write.serialNumber) + state + std::to_string(write.recordsLoaded) +
         " of " + std::to_string(write.recordsInListing) + " records" +
         (write.backupPath.empty() ? "" : ", backup kept");
}

}  // namespace k731
