#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "link/serial_device.h"

namespace k731 {

/// The service trace of the serial line: every byte sent and received in hexadecimal
/// with its printable characters beside it, every RTS and DTR change and every
/// timeout, each stamped with the seconds since the trace began. Each entry goes to
/// the file in one write as it happens, so a trace is complete up to a crash or a
/// signal.
class LineTrace {
 public:
  /// Traces into `file`, created for the trace (a regular file, never a link or a
  /// device, so writing it never blocks the line). A `header` is the file's first line,
  /// as it is, before the first stamped entry.
  LineTrace(std::unique_ptr<OutputFile> file, Clock& clock, std::string_view header = {});
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  void sent(std::string_view bytes) { bytesEntry('>', bytes); }
  void received(std::string_view bytes) { bytesEntry('<', bytes); }
  void note(std::string_view what);

 private:
  void bytesEntry(char direction, std::string_view bytes);
  void emit(std::string_view entry);

  std::unique_ptr<OutputFile> file_;
  Clock& clock_;
  Clock::TimePoint start_;
};

/// Opens ports through another opener and traces what passes on each of them.
class TracingSerialPortOpener : public SerialPortOpener {
 public:
  TracingSerialPortOpener(SerialPortOpener& inner, LineTrace& trace)
      : inner_(inner), trace_(trace) {}
  std::unique_ptr<SerialDevice> open(const std::string& path) override;

 private:
  SerialPortOpener& inner_;
  LineTrace& trace_;
};

}  // namespace k731
