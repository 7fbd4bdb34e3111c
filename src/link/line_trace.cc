#include "link/line_trace.h"

#include <cstdio>
#include <utility>

#include "platform/hex.h"
#include "platform/operation_error.h"

namespace k731 {

namespace {

constexpr std::size_t kBytesPerEntry = 16;

// Forwards every call to the real device and records it in the trace.
class TracingSerialDevice : public SerialDevice {
 public:
  TracingSerialDevice(std::unique_ptr<SerialDevice> inner, LineTrace& trace)
      : inner_(std::move(inner)), trace_(trace) {}
  ~TracingSerialDevice() override { trace_.note("port closed"); }

  std::size_t bytesWaiting() override { return inner_->bytesWaiting(); }
  std::string readWaiting(std::size_t max) override {
    std::string bytes = traced([&] { return inner_->readWaiting(max); });
    if (!bytes.empty()) trace_.received(bytes);
    return bytes;
  }
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override {
    bool ready = traced([&] { return inner_->waitForInput(deadline); });
    if (!ready && deadline) trace_.note("timeout: no character");
    return ready;
  }
  void write(std::string_view bytes) override {
    trace_.sent(bytes);
    traced([&] { inner_->write(bytes); return 0; });
  }
  bool drainOutput(Clock::TimePoint deadline) override {
    bool drained = inner_->drainOutput(deadline);
    if (!drained) trace_.note("timeout: output did not leave the port");
    return drained;
  }
  void discardInput() override {
    trace_.note("discard input");
    inner_->discardInput();
  }
  void setRts(bool on) override {
    trace_.note(on ? "RTS on" : "RTS off");
    inner_->setRts(on);
  }
  void setDtr(bool on) override {
    trace_.note(on ? "DTR on" : "DTR off");
    inner_->setDtr(on);
  }
  void note(std::string_view what) override { trace_.note(what); }
  std::string lowLatencyNote() const override { return inner_->lowLatencyNote(); }
  ReceiveErrors takeReceiveErrors() override {
    ReceiveErrors errors = inner_->takeReceiveErrors();
    if (errors.lineError) trace_.note("receive error: overrun, framing or break");
    if (errors.overflow) trace_.note("receive error: queue overflow");
    return errors;
  }

 private:
  template <typename Operation>
  auto traced(Operation operation) -> decltype(operation()) {
    try {
      return operation();
    } catch (const OperationError& error) {
      trace_.note(std::string("error ") + std::to_string(error.number()) + ": " + error.diagnostic());
      throw;
    }
  }

  std::unique_ptr<SerialDevice> inner_;
  LineTrace& trace_;
};

}  // namespace

LineTrace::LineTrace(std::unique_ptr<OutputFile> file, Clock& clock, std::string_view header)
    : file_(std::move(file)), clock_(clock), start_(clock.now()) {
  if (!header.empty()) {
    try {
      file_->write(std::string(header) + "\n");
    } catch (const OperationError&) {
      // As any entry: a trace that cannot be written must not stop the loading.
    }
  }
  note("trace started");
}

LineTrace::~LineTrace() = default;

void LineTrace::note(std::string_view what) {
  std::string entry(what);
  emit(entry);
}

void LineTrace::bytesEntry(char direction, std::string_view bytes) {
  for (std::size_t first = 0; first < bytes.size(); first += kBytesPerEntry) {
    std::string_view part = bytes.substr(first, kBytesPerEntry);
    std::string hex;
    std::string printable;
    for (unsigned char byte : part) {
      hex += hexDigits(byte, 2) + ' ';
      printable += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    }
    hex.resize(kBytesPerEntry * 3, ' ');
    emit(std::string(1, direction) + ' ' + hex + ' ' + printable);
  }
}

// One write per entry, straight to the file: nothing waits in a buffer when the
// program is stopped by a signal or a crash.
void LineTrace::emit(std::string_view entry) {
  double seconds = std::chrono::duration<double>(clock_.now() - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%10.6f ", seconds);
  try {
    file_->write(stamp + std::string(entry) + "\n");
  } catch (const OperationError&) {
    // A trace that cannot be written must not stop the loading.
  }
}

std::unique_ptr<SerialDevice> TracingSerialPortOpener::open(const std::string& path) {
  trace_.note("opening " + path);
  try {
    std::unique_ptr<SerialDevice> port = inner_.open(path);
    // A slow reply on a USB adapter is often its latency timer: the trace says at once.
    if (std::string latency = port->lowLatencyNote(); !latency.empty()) trace_.note(latency);
    return std::make_unique<TracingSerialDevice>(std::move(port), trace_);
  } catch (const OperationError& error) {
    trace_.note("open failed: error " + std::to_string(error.number()) + ": " + error.diagnostic());
    throw;
  }
}

}  // namespace k731
