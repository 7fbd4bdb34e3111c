// k731-sim: a simulated K731 controller on a pseudo-terminal, for the loader's tests
// and demonstrations. Thin over the k731_sim_core library.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <optional>
#include <system_error>

#include "controller.h"
#include "line_server.h"
#include "listing_memory.h"
#include "paced_line.h"
#include "pseudo_terminal.h"
#include "sim_log.h"
#include "sim_options.h"

namespace {

using namespace k731sim;

/// Blocks the terminating signals and gives a descriptor that becomes readable when
/// one arrives, so the line server's ppoll() sees it and the end is orderly.
int terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigprocmask");
  }
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  return fd;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot be read");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int serve(const SimOptions& options) {
  const TimePoint start = SteadyClock::now();
  const int signalFd = terminationSignals();
  PseudoTerminal pty;
  std::optional<DeviceLink> link;
  if (!options.linkPath.empty()) link.emplace(options.linkPath, pty.slavePath());
  std::unique_ptr<SimLog> log;
  if (!options.logPath.empty()) {
    log = std::make_unique<SimLog>(options.logPath, start);
    log->note("slave " + pty.slavePath() + (options.pacing ? " paced" : " unpaced"), start);
  }
  std::printf("%s\n", pty.slavePath().c_str());
  std::fflush(stdout);

  SimulatedController controller(options);
  PacedLine line(options.pacing ? kWireCharTime : std::chrono::nanoseconds::zero());
  LineServer server(pty, controller, line, log.get(), signalFd, options.exitOnClose);
  LineCounts counts;
  counts.endReason = server.run();
  if (log) {
    const LineCounts& served = server.counts();
    counts.bytesIn = served.bytesIn;
    counts.bytesOut = served.bytesOut;
    counts.elapsedSeconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    log->summary(formatSummary(controller.counters(), controller.memory(), counts,
                               controller.faultSummary()));
  }
  ::close(signalFd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Wake-ups on time: the default timer slack would make every paced character late.
  prctl(PR_SET_TIMERSLACK, 1UL);
  const SimCommandLine commandLine =
      parseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (commandLine.action) {
    case SimCommandLine::Action::kHelp:
      std::fputs(simUsageText().c_str(), stdout);
      return 0;
    case SimCommandLine::Action::kUsageError:
      std::fprintf(stderr, "k731-sim: %s (--help shows the options)\n",
                   commandLine.problem.c_str());
      return 2;
    case SimCommandLine::Action::kRun:
      break;
  }
  SimOptions options = commandLine.options;
  if (!options.memoryFromPath.empty()) {
    try {
      // A listing of the loader's records is a controller's memory as the loader left it:
      // its identity records hold the controller's own identity. Any other memory (one
      // record a byte, say, as a soak hands on what the last step left) is as it stands.
      const std::string listing = readWholeFile(options.memoryFromPath);
      options.initialMemory = listingMemory(
          listing, holdsIdentityRecords(listing)
                       ? loadedIdentityValues({options.crc, options.serial,
                                               options.modification, options.ve, options.vref})
                       : std::map<int, std::uint32_t>{});
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "k731-sim: --memory-from %s: %s\n", options.memoryFromPath.c_str(),
                   failure.what());
      return 2;
    }
  }
  try {
    return serve(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "k731-sim: %s\n", failure.what());
    return 1;
  }
}
