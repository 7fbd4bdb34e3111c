#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace k731sim {

/// The faults of the seeded random-fault mode.
enum class FaultKind {
  kDamage,           ///< one bit of a register reply or a "C"/"E" reply flipped
  kLate,             ///< the reply held back for a while
  kCut,              ///< the reply's last characters never sent
  kLost,             ///< the reply never sent (the command is executed)
  kDuplicate,        ///< a register reply sent twice
  kForeign,          ///< a well-formed reply of another register before the reply
  kNoise,            ///< random bytes before a register reply
  kSilence,          ///< deaf for one to three requests or lines, this one included
  kHangup,           ///< the line closes after this reply
  kWrongCell,        ///< an "E" stores another byte than the one written
  kDamagedRead,      ///< one "R" reply with a character turned into a non-hex byte
  kUnreadable,       ///< every "R" reply of that address damaged so, for good
  kHiddenWrongCell,  ///< an "E" of 00 stores another byte, and its next "R" reply is damaged
  kDamagedDigit,     ///< one "R" reply with a hex digit turned into another hex digit
};
inline constexpr int kFaultKindCount = 14;

std::string_view faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindNamed(std::string_view name);
std::set<FaultKind> allFaultKinds();

/// What the fault mode is set to on the command line.
struct FaultSettings {
  std::uint64_t seed = 1;
  double monitorRate = 0;   ///< probability of a fault per monitor command line
  double registerRate = 0;  ///< per register request; the monitor rate unless given
  bool registerRateGiven = false;
  std::set<FaultKind> kinds = allFaultKinds();
  bool active() const { return monitorRate > 0 || effectiveRegisterRate() > 0; }
  double effectiveRegisterRate() const { return registerRateGiven ? registerRate : monitorRate; }
};

/// What a reply answers, which decides the faults it can suffer.
enum class ReplyContext {
  kRegisterReply,  ///< an answered register request
  kMonitorReply,   ///< the one-character reply of "C" or "E"
  kZeroWrite,      ///< the reply of an "E" that writes 00
  kRead,           ///< the two hex digits of an "R"
};

/// splitmix64: small, fast, and the same sequence for the same seed everywhere.
class FaultDice {
 public:
  explicit FaultDice(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  /// Uniform in [0, 1).
  double unit();
  /// Uniform in [0, count).
  std::uint64_t below(std::uint64_t count) { return next() % count; }

 private:
  std::uint64_t state_;
};

/// A reply on its way out, as the faults may change it.
struct FaultedReply {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

/// Decides, with its own dice, which request or command line suffers which fault, and
/// remembers what it did: the counts by kind and the addresses whose content or
/// replies it spoilt.
class FaultInjector {
 public:
  explicit FaultInjector(const FaultSettings& settings);

  bool active() const { return active_; }
  /// The fault, if any, for the request or line just taken.
  std::optional<FaultKind> draw(ReplyContext context);
  /// With kSilence drawn: how many requests or lines, this one included, go unheard.
  void startSilence();
  /// True while the silence lasts; each call counts one request or line.
  bool deaf();
  /// The byte an "E" stores instead of `value` with kWrongCell or kHiddenWrongCell.
  std::uint8_t wrongByte(std::uint16_t address, std::uint8_t value, bool hideNextRead);
  /// The reply changed by a reply fault (damage, late, cut, lost, duplicate, foreign,
  /// noise, damaged-read, damaged-digit); other kinds leave it as it is.
  void spoil(FaultKind kind, ReplyContext context, FaultedReply& reply);
  /// An "R" reply of `address`: damaged when the address is unreadable (marked so with
  /// kUnreadable now or before) or hides a wrong cell.
  void damageRead(std::uint16_t address, bool markUnreadable, std::string& reply);
  /// False when kDamagedRead has spoilt a reply of the address before: the damage of a
  /// read is passing, so a second read of it is always good.
  bool mayDamageReadOf(std::uint16_t address) { return damagedOnce_.insert(address).second; }
  /// False for the "R" right after one of the same address whose digit kDamagedDigit
  /// turned: two readings in a row are never damaged alike, which no reading can tell
  /// from the byte itself. Each "R" is told here, damaged or not.
  bool mayDamageDigitOf(std::uint16_t address) const {
    return !(lastReadDigitDamaged_ && lastRead_ == address);
  }
  void readDone(std::uint16_t address, bool digitDamaged) {
    lastRead_ = address;
    lastReadDigitDamaged_ = digitDamaged;
  }

  const std::map<FaultKind, long>& injected() const { return injected_; }
  const std::set<std::uint16_t>& wrongCells() const { return wrongCells_; }
  const std::set<std::uint16_t>& unreadable() const { return unreadable_; }
  /// The lines of the log's summary: "faults ..." with the count of every kind,
  /// "wrong-cell ADDR=VALUE" for each spoilt cell (its content at the end),
  /// "unreadable ADDR" for each address no "R" can read.
  std::string summary(const std::function<std::uint8_t(std::uint16_t)>& content) const;
  /// Notes for the log since the last call.
  std::vector<std::string> takeNotes();

 private:
  std::vector<FaultKind> applicable(ReplyContext context) const;
  void count(FaultKind kind, std::string note);

  FaultSettings settings_;
  bool active_;
  FaultDice dice_;
  int deafFor_ = 0;
  std::map<FaultKind, long> injected_;
  std::set<std::uint16_t> wrongCells_;
  std::set<std::uint16_t> hiddenReads_;
  std::set<std::uint16_t> unreadable_;
  std::set<std::uint16_t> damagedOnce_;
  std::uint16_t lastRead_ = 0;
  bool lastReadDigitDamaged_ = false;
  std::vector<std::string> notes_;
};

/// "all" or a comma-separated list of kind names; throws std::invalid_argument.
std::set<FaultKind> parseFaultKinds(const std::string& list);

}  // namespace k731sim
