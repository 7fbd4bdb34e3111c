#include "link/fake_serial_device.h"

#include <stdexcept>

#include "platform/hex.h"
#include "platform/operation_error.h"

namespace k731 {

namespace {

// Forwards to a device owned by the opener, so the test can look at it after close.
class BorrowedDevice : public SerialDevice {
 public:
  explicit BorrowedDevice(FakeSerialDevice& device) : device_(device) {}
  std::size_t bytesWaiting() override { return device_.bytesWaiting(); }
  std::string readWaiting(std::size_t max) override { return device_.readWaiting(max); }
  bool waitForInput(std::optional<Clock::TimePoint> deadline) override {
    return device_.waitForInput(deadline);
  }
  void write(std::string_view bytes) override { device_.write(bytes); }
  bool drainOutput(Clock::TimePoint deadline) override { return device_.drainOutput(deadline); }
  void discardInput() override { device_.discardInput(); }
  void setRts(bool on) override { device_.setRts(on); }
  void setDtr(bool on) override { device_.setDtr(on); }
  ReceiveErrors takeReceiveErrors() override { return device_.takeReceiveErrors(); }
  void note(std::string_view what) override { device_.note(what); }
  std::string lowLatencyNote() const override { return device_.lowLatencyNote(); }
  ~BorrowedDevice() override { device_.events.push_back("closed"); }

 private:
  FakeSerialDevice& device_;
};

}  // namespace

std::string hexBytes(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += hexDigits(byte, 2);
  }
  return text;
}

void FakeSerialDevice::arrive(std::string_view bytes, Clock::Duration delay) {
  for (char byte : bytes) incoming_.push_back({clock_.now() + delay, byte});
}

void FakeSerialDevice::throwIfHungUp() const {
  if (hungUp_) throw OperationError(error_number::kDeviceFault, "fake device hung up");
}

std::size_t FakeSerialDevice::bytesWaiting() {
  std::size_t count = 0;
  for (const Arrival& arrival : incoming_) {
    if (arrival.at > clock_.now()) break;
    ++count;
  }
  return count;
}

std::string FakeSerialDevice::readWaiting(std::size_t max) {
  throwIfHungUp();
  std::string bytes;
  while (bytes.size() < max && !incoming_.empty() && incoming_.front().at <= clock_.now()) {
    bytes += incoming_.front().byte;
    incoming_.pop_front();
  }
  return bytes;
}

bool FakeSerialDevice::waitForInput(std::optional<Clock::TimePoint> deadline) {
  throwIfHungUp();
  if (bytesWaiting() > 0) return true;
  if (incoming_.empty()) {
    if (!deadline) throw std::logic_error("fake serial device: endless wait on a silent line");
    clock_.sleepUntil(*deadline + wakesLate);
    return false;
  }
  Clock::TimePoint next = incoming_.front().at;
  if (deadline && next > *deadline) {
    clock_.sleepUntil(*deadline + wakesLate);
    return false;
  }
  clock_.sleepUntil(next);
  return true;
}

void FakeSerialDevice::write(std::string_view bytes) {
  events.push_back("sent " + hexBytes(bytes));
  sent += bytes;
  if (onSend) onSend(bytes);
}

bool FakeSerialDevice::drainOutput(Clock::TimePoint deadline) {
  events.push_back("drain");
  if (!drainFails) return true;
  clock_.sleepUntil(deadline);
  return false;
}

void FakeSerialDevice::discardInput() {
  events.push_back("discard");
  while (!incoming_.empty() && incoming_.front().at <= clock_.now()) incoming_.pop_front();
}

void FakeSerialDevice::setRts(bool on) {
  rts = on;
  events.push_back(on ? "rts on" : "rts off");
}

void FakeSerialDevice::setDtr(bool on) {
  dtr = on;
  events.push_back(on ? "dtr on" : "dtr off");
}

ReceiveErrors FakeSerialDevice::takeReceiveErrors() {
  ReceiveErrors errors;
  std::erase_if(errors_, [&](const TimedError& error) {
    if (error.at > clock_.now()) return false;
    errors.lineError = errors.lineError || error.lineError;
    errors.overflow = errors.overflow || error.overflow;
    return true;
  });
  return errors;
}

FakeSerialDevice& FakeSerialPortOpener::add(const std::string& path) {
  auto& slot = devices_[path];
  if (!slot) slot = std::make_unique<FakeSerialDevice>(clock_);
  return *slot;
}

std::unique_ptr<SerialDevice> FakeSerialPortOpener::open(const std::string& path) {
  auto found = devices_.find(path);
  if (found == devices_.end()) {
    throw OperationError(error_number::kDeviceUnavailable, path + ": no such device");
  }
  ++opens;
  return std::make_unique<BorrowedDevice>(*found->second);
}

}  // namespace k731
