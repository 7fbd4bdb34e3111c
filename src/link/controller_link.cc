#include "link/controller_link.h"

#include <utility>

#include "platform/operation_error.h"

namespace k731 {

namespace {

constexpr char kLineEnd = '\r';
constexpr char kNul = '\0';

}  // namespace

ControllerLink::ControllerLink(SerialPortOpener& opener, Clock& clock)
    : opener_(opener), clock_(clock) {}

ControllerLink::~ControllerLink() { closeLink(); }

void ControllerLink::openLink(const LinkSettings& settings) {
  if (device_) {
    throw OperationError(error_number::kFileAlreadyOpen, settings.port + ": the link is already open");
  }
  std::unique_ptr<SerialDevice> opened = opener_.open(settings.port);
  // Whatever the driver held came before this cycle and means nothing to it.
  opened->discardInput();
  opened->setDtr(true);
  opened->setRts(false);
  device_ = std::move(opened);
  port_ = settings.port;
}

SerialDevice& ControllerLink::device() {
  if (!device_) throw OperationError(error_number::kBadFileName, "the controller link is not open");
  return *device_;
}

std::size_t ControllerLink::charsWaiting() { return device().bytesWaiting(); }

void ControllerLink::checkReceiveErrors(SerialDevice& line) {
  ReceiveErrors errors = line.takeReceiveErrors();
  // A lost character outweighs a garbled one: the overflow must not be passed over.
  if (errors.overflow) {
    throw OperationError(error_number::kBufferOverflow, port_ + ": a received character was lost");
  }
  if (errors.lineError) {
    throw OperationError(error_number::kDeviceIoError,
                         port_ + ": overrun, framing error or break on the line");
  }
}

char ControllerLink::takeChar(SerialDevice& line) {
  const Clock::TimePoint deadline = clock_.now() + kReplyCharBound;
  for (;;) {
    if (line.bytesWaiting() == 0 && !line.waitForInput(deadline)) {
      throw OperationError(error_number::kDeviceTimeout,
                           port_ + ": no character from the controller in " +
                               std::to_string(kReplyCharBound.count()) + " s");
    }
    // The errors are looked at once the character is there, so an error that came
    // with it stops the read before the character is taken.
    checkReceiveErrors(line);
    std::string byte = line.readWaiting(1);
    if (!byte.empty()) return byte[0];
  }
}

std::string ControllerLink::readChars(std::size_t n) {
  SerialDevice& line = device();
  std::string text;
  text.reserve(n);
  while (text.size() < n) text += takeChar(line);
  return text;
}

void ControllerLink::flushInput() {
  std::size_t waiting = charsWaiting();
  try {
    readChars(waiting);
  } catch (const OperationError& error) {
    // A garbled character ends the flush; what it left stays queued.
    if (!isPassedOver(error)) throw;
  }
}

bool ControllerLink::discardUntilQuiet(Clock::Duration quiet, Clock::Duration bound) {
  SerialDevice& line = device();
  const Clock::TimePoint deadline = clock_.now() + bound;
  for (;;) {
    line.discardInput();
    // An error that came with a dropped character says nothing about the next reply.
    line.takeReceiveErrors();
    const Clock::TimePoint quietEnd = clock_.now() + quiet;
    if (quietEnd > deadline) return false;
    if (!line.waitForInput(quietEnd)) return true;
  }
}

// Whether a character that is there when a late wait returns came before the end or
// after cannot be told: it is taken to have come within, so nothing passes for quiet
// that may not have been.
bool ControllerLink::staysQuiet(Clock::Duration quiet) {
  SerialDevice& line = device();
  return !line.waitForInput(clock_.now() + quiet) && line.bytesWaiting() == 0;
}

void ControllerLink::sendText(std::string_view text) { device().write(text); }

void ControllerLink::sendLine(std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  device().write(line);
}

void ControllerLink::waitTransmitterEmpty() {
  SerialDevice& line = device();
  if (!line.drainOutput(clock_.now() + kDrainBound)) {
    throw OperationError(error_number::kDeviceTimeout, port_ + ": the output did not go out in " +
                                                           std::to_string(kDrainBound.count()) + " s");
  }
}

void ControllerLink::setRts(bool on) { device().setRts(on); }

std::string ControllerLink::receiveChar() {
  SerialDevice& line = device();
  const Clock::TimePoint windowEnd = clock_.now() + kReceiveWindow;
  // A character that came just after the window closed still counts if it is there now.
  if (line.bytesWaiting() == 0 && !line.waitForInput(windowEnd) && line.bytesWaiting() == 0) {
    return std::string(1, kNul);
  }
  try {
    return std::string(1, takeChar(line));
  } catch (const OperationError& error) {
    // A garbled character is passed over: neither a character nor a timeout.
    if (isPassedOver(error)) return {};
    throw;
  }
}

void ControllerLink::traceNote(std::string_view what) {
  if (device_) device_->note(what);
}

void ControllerLink::closeLink() noexcept {
  if (!device_) return;
  std::unique_ptr<SerialDevice> line = std::move(device_);
  // Closing must always succeed: a line that will not drain or a device that has
  // gone away only cuts the goodbye short.
  try {
    line->drainOutput(clock_.now() + kDrainBound);
  } catch (...) {
  }
  try {
    line->setDtr(false);
  } catch (...) {
  }
  try {
    line->setRts(false);
  } catch (...) {
  }
}

}  // namespace k731
