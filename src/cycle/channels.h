#pragma once

#include "platform/clock.h"
#include "link/controller_link.h"
#include "link/serial_device.h"

namespace k731 {

/// The channels of a loading cycle. Channel 1, the ControllerLink, lives here for the
/// whole run and is opened anew by every cycle. Channels 2 and 3, the text files, are
/// owned by the step that reads or writes them and are closed by that step, or by
/// their destructors as a failure leaves the step, so a file being written keeps every
/// line written before the failure.
class Channels {
 public:
  Channels(SerialPortOpener& ports, Clock& clock) : link_(ports, clock) {}

  ControllerLink& link() { return link_; }
  /// Closes every open channel; one that is not open is skipped. Never fails.
  void closeAllChannels() noexcept { link_.closeLink(); }

 private:
  ControllerLink link_;
};

}  // namespace k731
