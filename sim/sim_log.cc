#include "sim_log.h"

#include <cerrno>
#include <system_error>

namespace k731sim {
namespace {

std::string requestName(const std::string& key) {
  // key: the three register digits, a blank and the command character
  return key.substr(0, 3) + (key.back() == '0' ? " read" : " write");
}

}  // namespace

std::string formatSummary(const ControllerCounters& counters, const ControllerMemory& memory,
                          const LineCounts& line, std::string_view extraLines) {
  const double wireSeconds = static_cast<double>(line.bytesIn + line.bytesOut) * 10.0 / 9600.0;
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                " wire_seconds=%.6f elapsed_seconds=%.6f end=", wireSeconds, line.elapsedSeconds);
  std::string block =
      "summary frames=" + std::to_string(counters.frames) +
      " damaged_frames=" + std::to_string(counters.damagedFrames) +
      " ignored_copies=" + std::to_string(counters.ignoredCopies) +
      " commands=" + std::to_string(counters.commands) +
      " c=" + std::to_string(counters.structureChecks) + " e=" + std::to_string(counters.writes) +
      " r=" + std::to_string(counters.reads) + " malformed=" + std::to_string(counters.malformed) +
      " unanswered=" + std::to_string(counters.unanswered) +
      " crc_mismatches=" + std::to_string(counters.crcMismatches) +
      " bytes_written=" + std::to_string(memory.lastWritten().size()) +
      " memory_differences=" + std::to_string(memory.differences()) +
      " bytes_in=" + std::to_string(line.bytesIn) + " bytes_out=" + std::to_string(line.bytesOut) +
      numbers + line.endReason + "\n";
  for (const auto& [key, count] : counters.requests) {
    block += "request " + requestName(key) + "=" + std::to_string(count) + "\n";
  }
  for (const auto& written : memory.lastWritten()) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "memory %04X=%02X\n", written.first,
                  memory.read(written.first));
    block += entry;
  }
  return block + std::string(extraLines) + "end of summary\n";
}

SimLog::SimLog(const std::string& path, TimePoint start) : start_(start) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw std::system_error(errno, std::generic_category(), "log " + path);
}

SimLog::~SimLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void SimLog::note(std::string_view text, TimePoint at) {
  std::fprintf(file_, "%.6f # %.*s\n", seconds(at), static_cast<int>(text.size()), text.data());
}

void SimLog::summary(std::string_view block) {
  std::fwrite(block.data(), 1, block.size(), file_);
  flush();
}

void SimLog::flush() { std::fflush(file_); }

void SimLog::entry(TimePoint at, char direction, char byte) {
  std::fprintf(file_, "%.6f %c %02X\n", seconds(at), direction, static_cast<unsigned char>(byte));
}

double SimLog::seconds(TimePoint at) const {
  return std::chrono::duration<double>(at - start_).count();
}

}  // namespace k731sim
