#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fault_injector.h"

namespace k731sim {

/// Everything the command line of the simulated controller can set. The defaults
/// make a healthy controller whose identity loads and verifies with the sample
/// listings.
struct SimOptions {
  // Identity answered in register mode (texts as sent, byte for byte).
  std::string listingCode = "518244 ";      ///< register 407, reply positions 7-13
  std::string serial = "SN01234567";        ///< register 323, positions 7-16
  std::string crc = "1A2F";                 ///< register 404, positions 7-10
  std::string vref = "100";                 ///< register 311, positions 10-12
  std::string ve = "120";                   ///< register 310, positions 10-12
  std::string modification = "EM02.05-A1";  ///< register 325, positions 7-16

  // The line and the process.
  bool pacing = true;        ///< 9600 baud 8N1 timing of every byte
  bool exitOnClose = false;  ///< end when the loader closes the port after opening it
  std::string linkPath;      ///< symbolic link to the slave device, empty: none
  std::string logPath;       ///< byte log with summary, empty: none

  // Faults.
  bool silent = false;
  int answerFromAttempt = 1;  ///< copies of one request in a row before the first answer
  long escOnWrite = 0;        ///< ESC answers this "E" (counting from 1); 0: never
  std::map<std::uint16_t, std::uint8_t> stuck;  ///< address -> value it keeps
  long monitorSilenceAfter = -1;                ///< monitor commands answered; -1: all
  long hangupAfter = -1;                        ///< monitor commands before the hang-up; -1: never
  bool lowercaseHex = false;
  bool garbageBeforeReply = false;
  bool nulBeforeEtx = false;
  bool endlessReply = false;
  bool lateReplies = false;     ///< each reply held back until the next request frame
  /// Register digits ("311") -> how many of its replies are damaged; -1: every one.
  std::map<std::string, long> damagedReplies;
  bool otherReplyCheck = false;  ///< reply check characters computed with the STX in
  std::uint8_t memoryFill = 0;
  std::string memoryFromPath;  ///< a listing whose values memory holds at the start; empty: none
  std::map<std::uint16_t, std::uint8_t> initialMemory;  ///< read from memoryFromPath
  /// The seeded random-fault mode; off unless a rate is given.
  FaultSettings faults;
};

/// The outcome of reading the command line.
struct SimCommandLine {
  enum class Action { kRun, kHelp, kUsageError };
  Action action = Action::kRun;
  SimOptions options;
  std::string problem;  ///< what was wrong, for kUsageError
};

/// Reads the arguments after the program name. Options take their value as the next
/// argument or after "=" ("--crc 1A2F" or "--crc=1A2F").
SimCommandLine parseSimCommandLine(const std::vector<std::string>& arguments);

/// The usage text printed by --help, ending with a line end.
std::string simUsageText();

/// Turns the escapes \xHH and \\ of an identity text into bytes, so identity values
/// with any byte can be given on the command line. Throws std::invalid_argument on
/// a broken escape.
std::string unescapeText(const std::string& text);

}  // namespace k731sim
