#include "sim_options.h"

#include <charconv>
#include <functional>
#include <stdexcept>

namespace k731sim {
namespace {

long parseCount(const std::string& text, long smallest) {
  long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end || value < smallest) {
    throw std::invalid_argument("expects a whole number of at least " + std::to_string(smallest) +
                                ", not \"" + text + "\"");
  }
  return value;
}

unsigned parseHex(const std::string& text, unsigned largest) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value, 16);
  if (text.empty() || failure != std::errc() || stop != end || value > largest) {
    throw std::invalid_argument("expects a hexadecimal number up to " + std::to_string(largest) +
                                ", not \"" + text + "\"");
  }
  return value;
}

/// "ADDR" or "ADDR=VALUE", both hexadecimal.
void addStuckByte(SimOptions& options, const std::string& text) {
  const auto equals = text.find('=');
  const auto address = parseHex(text.substr(0, equals), 0xFFFF);
  const auto value = equals == std::string::npos ? 0u : parseHex(text.substr(equals + 1), 0xFF);
  options.stuck[static_cast<std::uint16_t>(address)] = static_cast<std::uint8_t>(value);
}

/// "REGISTER" or "REGISTER=COUNT", both decimal; the register as its three digits.
void addDamagedReply(SimOptions& options, const std::string& text) {
  const auto equals = text.find('=');
  const long registerNumber = parseCount(text.substr(0, equals), 0);
  if (registerNumber > 999) {
    throw std::invalid_argument("expects a register number below 1000, not \"" + text + "\"");
  }
  const long count = equals == std::string::npos ? -1 : parseCount(text.substr(equals + 1), 1);
  std::string digits = std::to_string(registerNumber);
  digits.insert(0, 3 - digits.size(), '0');
  options.damagedReplies[digits] = count;
}

double parseRate(const std::string& text) {
  double value = -1;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (failure != std::errc() || stop != end || !(value >= 0 && value <= 1)) {
    throw std::invalid_argument("expects a probability from 0 to 1, not \"" + text + "\"");
  }
  return value;
}

std::uint64_t parseSeed(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, value);
  if (text.empty() || failure != std::errc() || stop != end) {
    throw std::invalid_argument("expects a whole number from 0 to 2^64-1, not \"" + text + "\"");
  }
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using ValueSetter = std::function<void(SimOptions&, const std::string&)>;
using FlagSetter = std::function<void(SimOptions&)>;

const std::map<std::string, ValueSetter>& valueOptions() {
  static const std::map<std::string, ValueSetter> table = {
      {"--listing-code",
       [](SimOptions& o, const std::string& v) { o.listingCode = unescapeText(v); }},
      {"--serial", [](SimOptions& o, const std::string& v) { o.serial = unescapeText(v); }},
      {"--crc", [](SimOptions& o, const std::string& v) { o.crc = unescapeText(v); }},
      {"--vref", [](SimOptions& o, const std::string& v) { o.vref = unescapeText(v); }},
      {"--ve", [](SimOptions& o, const std::string& v) { o.ve = unescapeText(v); }},
      {"--modification",
       [](SimOptions& o, const std::string& v) { o.modification = unescapeText(v); }},
      {"--link", [](SimOptions& o, const std::string& v) { o.linkPath = v; }},
      {"--log", [](SimOptions& o, const std::string& v) { o.logPath = v; }},
      {"--answer-from-attempt",
       [](SimOptions& o, const std::string& v) {
         o.answerFromAttempt = static_cast<int>(parseCount(v, 1));
       }},
      {"--esc-on-write",
       [](SimOptions& o, const std::string& v) { o.escOnWrite = parseCount(v, 1); }},
      {"--stuck", addStuckByte},
      {"--damage-reply", addDamagedReply},
      {"--monitor-silence-after",
       [](SimOptions& o, const std::string& v) { o.monitorSilenceAfter = parseCount(v, 0); }},
      {"--hangup-after",
       [](SimOptions& o, const std::string& v) { o.hangupAfter = parseCount(v, 0); }},
      {"--fault-seed", [](SimOptions& o, const std::string& v) { o.faults.seed = parseSeed(v); }},
      {"--fault-rate",
       [](SimOptions& o, const std::string& v) { o.faults.monitorRate = parseRate(v); }},
      {"--register-fault-rate",
       [](SimOptions& o, const std::string& v) {
         o.faults.registerRate = parseRate(v);
         o.faults.registerRateGiven = true;
       }},
      {"--fault-kinds",
       [](SimOptions& o, const std::string& v) { o.faults.kinds = parseFaultKinds(v); }},
      {"--memory-fill",
       [](SimOptions& o, const std::string& v) {
         o.memoryFill = static_cast<std::uint8_t>(parseHex(v, 0xFF));
       }},
      {"--memory-from", [](SimOptions& o, const std::string& v) { o.memoryFromPath = v; }},
  };
  return table;
}

const std::map<std::string, FlagSetter>& flagOptions() {
  static const std::map<std::string, FlagSetter> table = {
      {"--no-pacing", [](SimOptions& o) { o.pacing = false; }},
      {"--exit-on-close", [](SimOptions& o) { o.exitOnClose = true; }},
      {"--silent", [](SimOptions& o) { o.silent = true; }},
      {"--lowercase-hex", [](SimOptions& o) { o.lowercaseHex = true; }},
      {"--garbage-before-reply", [](SimOptions& o) { o.garbageBeforeReply = true; }},
      {"--nul-before-etx", [](SimOptions& o) { o.nulBeforeEtx = true; }},
      {"--endless-reply", [](SimOptions& o) { o.endlessReply = true; }},
      {"--late-replies", [](SimOptions& o) { o.lateReplies = true; }},
      {"--other-reply-check", [](SimOptions& o) { o.otherReplyCheck = true; }},
  };
  return table;
}

SimCommandLine usageError(std::string problem) {
  SimCommandLine result;
  result.action = SimCommandLine::Action::kUsageError;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

std::string unescapeText(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
               hexDigit(text[i + 3]) >= 0) {
      bytes += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
      i += 3;
    } else {
      throw std::invalid_argument("broken escape in \"" + text + "\" (use \\xHH or \\\\)");
    }
  }
  return bytes;
}

SimCommandLine parseSimCommandLine(const std::vector<std::string>& arguments) {
  SimCommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      result.action = SimCommandLine::Action::kHelp;
      return result;
    }
    const auto equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (auto flag = flagOptions().find(argument); flag != flagOptions().end()) {
      flag->second(result.options);
      continue;
    }
    auto option = valueOptions().find(name);
    if (option == valueOptions().end()) return usageError("unknown option " + argument);
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return usageError(name + " needs a value");
    }
    try {
      option->second(result.options, value);
    } catch (const std::invalid_argument& problem) {
      return usageError(name + " " + problem.what());
    }
  }
  return result;
}

std::string simUsageText() {
  return R"(Usage: k731-sim [options]
Simulated K731 controller on a pseudo-terminal. The first line on standard output is
the slave device to connect the loader to. Ends on SIGINT, SIGTERM or SIGHUP (exit 0).

Line and process:
  --link PATH              also make a symbolic link PATH to the slave (removed at exit)
  --log FILE               log every byte and a summary at exit
  --no-pacing              no 9600 baud timing (bytes are taken and sent at once)
  --exit-on-close          end when the loader, having sent something, closes the port;
                           by default the simulator keeps serving until a signal
Identity (texts as sent; \xHH and \\ escapes allowed):
  --listing-code TEXT      register 407, default "518244 " (7th char: listing variant)
  --serial TEXT            register 323, default "SN01234567"
  --crc TEXT               register 404, default "1A2F"
  --vref TEXT              register 311, default "100" (sent after the filler "VR=")
  --ve TEXT                register 310, default "120" (sent after the filler "VE=")
  --modification TEXT      register 325, default "EM02.05-A1"
Controller memory:
  --memory-fill HEX        initial content of every byte, default 00
  --memory-from FILE       start with the values of the listing FILE in memory, as if
                           the loader had loaded it: its identity records hold the
                           identity answered (over --memory-fill; --stuck still holds)
  --stuck ADDR[=VALUE]     (repeatable, hex) the byte keeps VALUE (default 00), ignores writes
Faults:
  --silent                 never answer anything
  --answer-from-attempt N  ignore the first N-1 identical request frames in a row
  --esc-on-write N         answer ESC to the Nth "E" command since start (the byte is stored)
  --monitor-silence-after N  answer only the first N monitor commands since start
  --hangup-after N         after N monitor commands since start, close the line and exit
  --lowercase-hex          lower-case hex digits in "R" replies
  --garbage-before-reply   send "xx" before every reply frame
  --nul-before-etx         put a NUL between the data and the ETX of every reply frame
  --endless-reply          answer register reads with a frame that never ends (paced)
  --late-replies           hold each register reply back until the next request frame
                           has come, then send it in that request's place (each reply
                           goes out once, one request late; the switch to monitor mode
                           drops the reply held)
  --damage-reply REG[=N]   (repeatable) flip one data bit (0x08) of the reply to register
                           REG (decimal), at reply position 10 or the last data byte,
                           keeping the check of the undamaged frame; only the first N
                           replies of that register, default all
  --other-reply-check      reply check characters computed over the STX too, as a
                           controller with another check rule
Seeded random faults (off unless a rate is given; the same seed gives the same faults
for the same traffic; the log's summary counts them by kind):
  --fault-seed N           seed of the fault dice, default 1
  --fault-rate P           probability of a fault per monitor command line (0 to 1)
  --register-fault-rate P  per answered register request, default the --fault-rate
  --fault-kinds LIST       comma-separated kinds, default all:
                           damage (a bit of a register reply or of a "C"/"E" reply),
                           late (register 0.3-1.5 s, monitor 0.1-1.3 s),
                           cut (the last characters of a reply never sent),
                           lost (no reply; the command is executed),
                           duplicate, foreign (a reply naming another register before
                           the reply), noise (1-4 random bytes before the reply): register
                           replies only, monitor replies have no frame to tell them by,
                           silence (1 to 3 requests or lines not heard, this one first),
                           hangup (the line closes after this reply),
                           wrong-cell (an "E" stores another byte),
                           damaged-read (one "R" reply character made a non-hex byte),
                           unreadable (every "R" reply of that address so damaged),
                           hidden-wrong-cell (an "E" of 00 stores another byte and the
                           next "R" reply of it has its first character made non-hex),
                           damaged-digit (one "R" reply digit made another hex digit,
                           never on the reading right after one it damaged so)
  --help                   this text
)";
}

}  // namespace k731sim
