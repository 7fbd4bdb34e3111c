#pragma once

#include <cstdint>
#include <string>

namespace k731sim {

/// One command line of monitor mode, without its CR(s).
struct MonitorLine {
  std::string text;
  bool tooLong = false;          ///< longer than any command; the rest was dropped
  bool secondCrMissing = false;  ///< an "R" line not followed by its second CR
};

/// Cuts the byte stream of monitor mode into command lines. A line ends with CR; a
/// line that begins with "R" ends only with the CR that follows its first one, so
/// the second CR of an "R" line is never taken for an empty line. Lone CRs (empty
/// lines) give nothing.
class MonitorLineReader {
 public:
  /// Takes the next byte; true when line() now holds a complete line.
  bool take(char byte);
  const MonitorLine& line() const { return line_; }
  /// Forgets a line begun but not ended.
  void reset();

 private:
  static constexpr std::size_t kLongestLine = 64;

  bool endLine();

  std::string pending_;
  bool pendingTooLong_ = false;
  bool awaitingSecondCr_ = false;
  MonitorLine line_;
};

/// A monitor command line as the controller understands it.
struct MonitorCommand {
  enum class Kind { kStructureCheck, kWrite, kRead, kMalformed };
  Kind kind = Kind::kMalformed;
  std::string text;             ///< the text after "C"
  std::uint16_t address = 0;    ///< "E" and "R"
  std::uint8_t value = 0;       ///< "E"
  std::size_t replyLength = 1;  ///< characters of the reply: 2 for "R" lines, else 1
};

/// "C" + any text; "E" + 4 + 2 upper-case hex digits; "R" + 4 upper-case hex digits
/// with its second CR. Anything else is malformed.
MonitorCommand parseMonitorLine(const MonitorLine& line);

}  // namespace k731sim
