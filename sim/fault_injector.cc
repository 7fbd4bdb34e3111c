#include "fault_injector.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "register_frames.h"

namespace k731sim {
namespace {

constexpr std::array<std::string_view, kFaultKindCount> kNames = {
    "damage",  "late",   "cut",        "lost",         "duplicate",  "foreign",          "noise",
    "silence", "hangup", "wrong-cell", "damaged-read", "unreadable", "hidden-wrong-cell",
    "damaged-digit"};

/// Registers whose replies a foreign reply may name.
constexpr std::array<std::string_view, 7> kForeignRegisters = {"407", "323", "404", "311",
                                                               "310", "325", "008"};

/// A byte that no reply of monitor mode holds: no hex digit, no "*", in either case.
char outsideTheAlphabet(char c) { return static_cast<char>(c ^ 0x80); }

std::string hex4(std::uint16_t address) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", address);
  return text;
}

}  // namespace

std::string_view faultKindName(FaultKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::optional<FaultKind> faultKindNamed(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<FaultKind>(i);
  }
  return std::nullopt;
}

std::set<FaultKind> allFaultKinds() {
  std::set<FaultKind> kinds;
  for (int i = 0; i < kFaultKindCount; ++i) kinds.insert(static_cast<FaultKind>(i));
  return kinds;
}

std::set<FaultKind> parseFaultKinds(const std::string& list) {
  if (list == "all") return allFaultKinds();
  std::set<FaultKind> kinds;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t comma = std::min(list.find(',', begin), list.size());
    const std::string name = list.substr(begin, comma - begin);
    const auto kind = faultKindNamed(name);
    if (!kind) throw std::invalid_argument("knows no fault kind \"" + name + "\"");
    kinds.insert(*kind);
    begin = comma + 1;
  }
  return kinds;
}

std::uint64_t FaultDice::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double FaultDice::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

FaultInjector::FaultInjector(const FaultSettings& settings)
    : settings_(settings), active_(settings.active()), dice_(settings.seed) {}

std::vector<FaultKind> FaultInjector::applicable(ReplyContext context) const {
  using K = FaultKind;
  std::vector<FaultKind> kinds;
  switch (context) {
    case ReplyContext::kRegisterReply:
      // Frames carry a check and a register number, so added and spoilt bytes can be
      // told from a reply; monitor replies carry neither.
      kinds = {K::kDamage,  K::kLate,  K::kCut,     K::kLost,  K::kDuplicate,
               K::kForeign, K::kNoise, K::kSilence, K::kHangup};
      break;
    case ReplyContext::kZeroWrite:
      kinds = {K::kHiddenWrongCell};
      [[fallthrough]];
    case ReplyContext::kMonitorReply:
      kinds.insert(kinds.end(),
                   {K::kDamage, K::kLate, K::kLost, K::kSilence, K::kHangup, K::kWrongCell});
      break;
    case ReplyContext::kRead:
      kinds = {K::kLate,   K::kCut,         K::kLost,       K::kSilence,
               K::kHangup, K::kDamagedRead, K::kUnreadable, K::kDamagedDigit};
      break;
  }
  std::vector<FaultKind> chosen;
  for (FaultKind kind : kinds) {
    if (settings_.kinds.contains(kind)) chosen.push_back(kind);
  }
  return chosen;
}

std::optional<FaultKind> FaultInjector::draw(ReplyContext context) {
  if (!active_) return std::nullopt;
  const double rate = context == ReplyContext::kRegisterReply ? settings_.effectiveRegisterRate()
                                                              : settings_.monitorRate;
  // Both numbers are drawn every time, so one reply's fault does not move the next's.
  const double chance = dice_.unit();
  const std::uint64_t pick = dice_.next();
  if (chance >= rate) return std::nullopt;
  const std::vector<FaultKind> kinds = applicable(context);
  if (kinds.empty()) return std::nullopt;
  return kinds[pick % kinds.size()];
}

void FaultInjector::count(FaultKind kind, std::string note) {
  ++injected_[kind];
  notes_.push_back("fault " + std::string(faultKindName(kind)) + (note.empty() ? "" : " ") + note);
}

void FaultInjector::startSilence() {
  deafFor_ = 1 + static_cast<int>(dice_.below(3));
  count(FaultKind::kSilence, "for " + std::to_string(deafFor_));
}

bool FaultInjector::deaf() {
  if (deafFor_ == 0) return false;
  --deafFor_;
  return true;
}

std::uint8_t FaultInjector::wrongByte(std::uint16_t address, std::uint8_t value,
                                      bool hideNextRead) {
  const auto mask = static_cast<std::uint8_t>(1 + dice_.below(255));
  const auto stored = static_cast<std::uint8_t>(value ^ mask);
  wrongCells_.insert(address);
  if (hideNextRead) hiddenReads_.insert(address);
  char text[16];
  std::snprintf(text, sizeof text, "%02X", stored);
  count(hideNextRead ? FaultKind::kHiddenWrongCell : FaultKind::kWrongCell,
        hex4(address) + " stores " + text);
  return stored;
}

void FaultInjector::spoil(FaultKind kind, ReplyContext context, FaultedReply& reply) {
  const bool registerReply = context == ReplyContext::kRegisterReply;
  switch (kind) {
    case FaultKind::kDamage: {
      // Never the STX of a frame: the reply would not begin at all.
      const std::size_t first = registerReply ? 1 : 0;
      const std::size_t at = first + dice_.below(reply.bytes.size() - first);
      const int bit = static_cast<int>(dice_.below(8));
      reply.bytes[at] = static_cast<char>(reply.bytes[at] ^ (1 << bit));
      count(kind, "at " + std::to_string(at + 1) + " bit " + std::to_string(bit));
      return;
    }
    case FaultKind::kLate: {
      // Register replies may miss the loader's window; monitor replies stay within the
      // loader's bound of a reply character.
      const auto least = registerReply ? 300 : 100;
      reply.delay = std::chrono::milliseconds(least + static_cast<int>(dice_.below(1201)));
      count(kind, std::to_string(reply.delay.count()) + " ms");
      return;
    }
    case FaultKind::kCut: {
      const std::size_t kept = 1 + dice_.below(reply.bytes.size() - 1);
      reply.bytes.resize(kept);
      count(kind, "after " + std::to_string(kept));
      return;
    }
    case FaultKind::kLost:
      reply.bytes.clear();
      count(kind, "");
      return;
    case FaultKind::kDuplicate:
      reply.bytes += reply.bytes;
      count(kind, "");
      return;
    case FaultKind::kForeign: {
      std::string_view other = kForeignRegisters[dice_.below(kForeignRegisters.size())];
      if (reply.bytes.compare(2, 3, other) == 0) other = "999";
      reply.bytes.insert(0, buildReplyFrame(other, "0"));
      count(kind, "names " + std::string(other));
      return;
    }
    case FaultKind::kNoise: {
      std::string noise(1 + dice_.below(4), '\0');
      for (char& c : noise) c = static_cast<char>(dice_.below(256));
      reply.bytes.insert(0, noise);
      count(kind, std::to_string(noise.size()) + " bytes");
      return;
    }
    case FaultKind::kDamagedRead: {
      std::size_t at = dice_.below(2);
      // A character an unreadable address has spoilt already would be mended.
      if ((static_cast<unsigned char>(reply.bytes[at]) & 0x80) != 0) at = 1 - at;
      reply.bytes[at] = outsideTheAlphabet(reply.bytes[at]);
      count(kind, "character " + std::to_string(at + 1));
      return;
    }
    case FaultKind::kDamagedDigit: {
      // Another hex digit, in the case the reply's letters have: it reads as a value.
      std::size_t at = dice_.below(2);
      // A character an unreadable address has spoilt already is no digit to turn.
      if (std::isxdigit(static_cast<unsigned char>(reply.bytes[at])) == 0) at = 1 - at;
      if (std::isxdigit(static_cast<unsigned char>(reply.bytes[at])) == 0) return;
      const char digit = reply.bytes[at];
      const bool lower = reply.bytes.find_first_of("abcdef") != std::string::npos;
      const int value = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
      const int other = (value + 1 + static_cast<int>(dice_.below(15))) % 16;
      reply.bytes[at] = (lower ? "0123456789abcdef" : "0123456789ABCDEF")[other];
      count(kind, "character " + std::to_string(at + 1) + " " + std::string(1, digit) + " as " +
                      std::string(1, reply.bytes[at]));
      return;
    }
    case FaultKind::kHangup:
      count(kind, "after this reply");
      return;
    default:
      return;
  }
}

void FaultInjector::damageRead(std::uint16_t address, bool markUnreadable, std::string& reply) {
  if (markUnreadable && unreadable_.insert(address).second) {
    count(FaultKind::kUnreadable, hex4(address));
  }
  if (unreadable_.contains(address) || hiddenReads_.erase(address) > 0) {
    // The first character: a loader that stops at it reads the byte as 0.
    reply[0] = outsideTheAlphabet(reply[0]);
    notes_.push_back("read of " + hex4(address) + " damaged");
  }
}

std::string FaultInjector::summary(
    const std::function<std::uint8_t(std::uint16_t)>& content) const {
  long total = 0;
  for (const auto& [kind, n] : injected_) total += n;
  std::string block =
      "faults seed=" + std::to_string(settings_.seed) + " total=" + std::to_string(total);
  for (int i = 0; i < kFaultKindCount; ++i) {
    const auto kind = static_cast<FaultKind>(i);
    const auto found = injected_.find(kind);
    block += " " + std::string(faultKindName(kind)) + "=" +
             std::to_string(found == injected_.end() ? 0 : found->second);
  }
  block += "\n";
  for (std::uint16_t address : wrongCells_) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "wrong-cell %04X=%02X\n", address, content(address));
    block += entry;
  }
  for (std::uint16_t address : unreadable_) block += "unreadable " + hex4(address) + "\n";
  return block;
}

std::vector<std::string> FaultInjector::takeNotes() {
  std::vector<std::string> notes;
  notes.swap(notes_);
  return notes;
}

}  // namespace k731sim
