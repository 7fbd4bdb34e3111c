#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "link/serial_device.h"

namespace k731 {

/// A serial device for tests. Incoming bytes are scripted with their arrival times on
/// a FakeClock, or produced by a controller model (`onSend`) from what was sent. Every
/// byte sent and every RTS, DTR, drain and discard is recorded in order in `events`,
/// so a test asserts "rts off, sent 02 80 ..., drain, rts on" as one list.
class FakeSerialDevice : public SerialDevice {
 public:
  explicit FakeSerialDevice(FakeClock& clock) : clock_(clock) {}

  /// Bytes that arrive at `delay` after the clock's present time.
  void arrive(std::string_view bytes, Clock::Duration delay = {});
  /// A receive error reported at the first look at or after `delay` from the clock's
  /// present time, before any later byte is taken.
  void injectLineError(Clock::Duration delay = {}) { errors_.push_back({clock_.now() + delay, true, false}); }
  void injectOverflow(Clock::Duration delay = {}) { errors_.push_back({clock_.now() + delay, false, true}); }
  /// The device goes away: every later read or wait fails with 25.
  void hangUp() { hungUp_ = true; }

  /// Called with the bytes of every write; a model of the controller answers here.
  std::function<void(std::string_view sent)> onSend;

  std::vector<std::string> events;  ///< "rts on", "dtr off", "sent 02 80", "drain", "discard"
  std::string sent;                 ///< every byte written, in order
  std::vector<std::string> notes;   ///< every remark for the trace, in order
  bool rts = false;
  bool dtr = false;
  /// When true the output never leaves: drainOutput sleeps to its deadline and fails.
  bool drainFails = false;
  /// What the device says of its driver's low latency (empty: no such setting).
  std::string latencyNote;
  /// How long after its deadline a wait that finds nothing returns, as a poll woken
  /// late by a busy system does; a byte that arrives meanwhile is then waiting.
  Clock::Duration wakesLate{};

  std::size_t bytesWaiting() override;
  std::string readWaiting(std::size_t max) override;
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override;
  void write(std::string_view bytes) override;
  bool drainOutput(Clock::TimePoint deadline) override;
  void discardInput() override;
  void setRts(bool on) override;
  void setDtr(bool on) override;
  ReceiveErrors takeReceiveErrors() override;
  void note(std::string_view what) override { notes.emplace_back(what); }
  std::string lowLatencyNote() const override { return latencyNote; }

 private:
  struct Arrival {
    Clock::TimePoint at;
    char byte;
  };
  struct TimedError {
    Clock::TimePoint at;
    bool lineError;
    bool overflow;
  };
  void throwIfHungUp() const;

  FakeClock& clock_;
  std::deque<Arrival> incoming_;
  std::vector<TimedError> errors_;
  bool hungUp_ = false;
};

/// Hands out FakeSerialDevices by path; a path not added is missing (68). Devices
/// outlive their link, so a test inspects a device after the link closed it.
class FakeSerialPortOpener : public SerialPortOpener {
 public:
  explicit FakeSerialPortOpener(FakeClock& clock) : clock_(clock) {}
  /// The device behind `path`; opening the same path again returns it again.
  FakeSerialDevice& add(const std::string& path);
  std::unique_ptr<SerialDevice> open(const std::string& path) override;
  int opens = 0;

 private:
  FakeClock& clock_;
  std::map<std::string, std::unique_ptr<FakeSerialDevice>> devices_;
};

/// Hex bytes as the events show them: "02 80 34".
std::string hexBytes(std::string_view bytes);

}  // namespace k731
