#pragma once

#include <string>

namespace k731sim {

/// The pseudo-terminal pair that stands in for the serial cable. The controller
/// side is the master, in raw mode and non-blocking; the loader opens the slave by
/// its path. The simulator keeps one slave descriptor of its own open, so the master
/// does not report a hang-up while the loader has the port closed between cycles.
class PseudoTerminal {
 public:
  /// Opens the pair; throws std::system_error when the system cannot.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  /// Closes the simulator's own slave descriptor: from then on the master reports a
  /// hang-up as soon as the loader has closed the port.
  void releaseSlave();
  bool holdsSlave() const { return heldSlave_ >= 0; }
  /// Bytes sent to the loader that it has not read yet; 0 when that cannot be told
  /// (the own slave descriptor released).
  int unreadByLoader() const;
  /// Closes the master and the own slave: the loader's port sees a hang-up.
  void hangUp();

 private:
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

/// A symbolic link to the slave device under a fixed name, removed again at the end
/// if it still points at the slave.
class DeviceLink {
 public:
  /// Replaces an earlier symbolic link of that name; refuses any other file. Throws
  /// std::system_error.
  DeviceLink(std::string linkPath, std::string target);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

 private:
  std::string linkPath_;
  std::string target_;
};

}  // namespace k731sim
