#pragma once

#include <termios.h>

#include <string>

namespace k731 {

/// A pseudo-terminal for tests. The test holds the master and plays the far end on it
/// (the operator at the console, the controller on the line); the code under test opens
/// the slave by its path, or is given the test's own slave descriptor. Descriptors are
/// close-on-exec, never the controlling terminal, and closed at the end. Every step
/// throws std::system_error when the system refuses it.
class TestPseudoTerminal {
 public:
  TestPseudoTerminal();
  ~TestPseudoTerminal();
  TestPseudoTerminal(const TestPseudoTerminal&) = delete;
  TestPseudoTerminal& operator=(const TestPseudoTerminal&) = delete;

  /// The master; -1 once closed.
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  /// The test's own slave descriptor; -1 until holdSlave().
  int slave() const { return slave_; }

  /// Opens the test's own slave descriptor and returns it. While it is held the line
  /// never hangs up under the code under test, and its modes can still be read after
  /// a program on it has ended.
  int holdSlave();
  /// Raw modes on the line (cfmakeraw): bytes pass both ways as they are.
  void makeLineRaw();
  /// The size the line reports to a program that asks (TIOCSWINSZ).
  void setWindowSize(unsigned short rows, unsigned short columns);
  /// Reads and writes on the master return at once instead of waiting.
  void makeMasterNonBlocking();
  /// The line's modes, through the test's slave descriptor when it is held, else
  /// through the master (termios requests on the master reach the slave).
  termios modes() const;
  /// Hangs the line up for whoever holds the slave.
  void closeMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace k731
