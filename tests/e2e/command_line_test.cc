// The command line of the real loader: what each one does to the exit status, standard
// output and standard error. A wrong one is refused with one line and a pointer to
// --help, before it shows a screen or sends a byte, wherever the wrong argument
// stands. Every case names a pseudo-terminal as the port (or K731_PORT does), so a
// loader that went on regardless would not reach a real serial port.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

constexpr std::string_view kHint = "Try 'k731-loader --help' for more information.\n";

// Standard error as one line of the program's and, for a wrong command line, the hint.
std::string refusal(const std::string& line, bool hint = false) {
  return "k731-loader: " + line + "\n" + (hint ? std::string(kHint) : std::string());
}

TEST(CommandLineTest, EachCommandLineHasItsStatusOutputAndErrorLines) {
  K731_SKIP_ON_WINDOWS(
      "its lines name POSIX paths and devices, which the Windows program names its own way");
  TempDir dir;
  PseudoTerminal port;
  const std::string missing = dir.file("no-such-directory");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after --port and the pseudo-terminal
    int status;
    std::string output;  // what the console shows first; the pty ends lines with CR LF
    std::string errors;  // standard error, whole
  };
  const Case cases[] = {
      {"-h", {"-h"}, 0, "Usage: k731-loader [--port DEVICE]", ""},
      {"--help", {"--help"}, 0, "Usage: k731-loader [--port DEVICE]", ""},
      {"--version", {"--version"}, 0, "k731-loader " K731_VERSION "\r\n", ""},
      {"a mistyped option", {"-v"}, 2, "", refusal("-v: unknown option", true)},
      {"a stray argument", {"COM1"}, 2, "",
       refusal("COM1: the loader takes no arguments (a port goes with --port)", true)},
      {"an argument after --", {"--", "--once"}, 2, "",
       refusal("--once: the loader takes no arguments (a port goes with --port)", true)},
      {"a wrong option beside --list-ports", {"--list-ports", "--bogus"}, 2, "",
       refusal("--bogus: unknown option", true)},
      {"a wrong option before --help", {"--bogus", "--help"}, 2, "",
       refusal("--bogus: unknown option", true)},
      {"an option without its value", {"--trace"}, 2, "", refusal("--trace: needs a value", true)},
      {"a test bench without a model", {"--once", "--records", dir.path()}, 2, "",
       refusal("--once: needs --model 1 or --model 2 (or --listing FILE)", true)},
      {"a model the loader does not know", {"--model", "3", "--once"}, 2, "",
       refusal("--model 3: takes 1 (MX40) or 2 (MX180)", true)},
      {"an identification with a backup", {"--identify", "--backup", dir.path()}, 2, "",
       refusal("--backup with --identify: nothing is read to keep", true)},
      {"a check that is an identification", {"--verify-only", "--identify"}, 2, "",
       refusal("--verify-only with --identify: a cycle is one or the other", true)},
      {"a model given twice", {"--model", "1", "--once", "--model=2"}, 2, "",
       refusal("--model given twice, 1 and 2: an option has one value", true)},
      {"a second port", {"-p", dir.file("ttyUSB9")}, 2, "",
       refusal("--port given twice, " + port.slavePath() + " and " + dir.file("ttyUSB9") +
                   ": an option has one value",
               true)},
      {"a model beside a listing", {"--model", "2", "--listing", dir.file("k.txt"), "--once"}, 2,
       "", refusal("--model with --listing: a listing is named, so no model is asked for", true)},
      {"a records directory that takes no files", {"--records", "/proc"}, 2, "",
       refusal("--records /proc: 75: path or file access error: no file can be made in this "
               "directory")},
      {"a backup directory that takes no files", {"--backup", "/proc/self"}, 2, "",
       refusal("--backup /proc/self: 75: path or file access error: no file can be made in this "
               "directory")},
      {"a trace that cannot be written", {"--trace", missing + "/trace"}, 2, "",
       refusal("--trace " + missing + "/trace: 53: file not found: No such file or directory")},
      {"a backup directory that is not there", {"--backup", missing}, 2, "",
       refusal("--backup " + missing + ": 53: file not found: No such file or directory")},
      {"a listing that is not there", {"--listing", dir.file("missing.txt")}, 2, "",
       refusal("--listing " + dir.file("missing.txt") +
               ": 53: file not found: No such file or directory")},
      {"a listing that is a directory", {"--listing", dir.path()}, 2, "",
       refusal("--listing " + dir.path() + ": 75: path or file access error: not a regular file but a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--port", port.slavePath()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Loader loader(dir, arguments);
    EXPECT_TRUE(loader.exitsWith(c.status));
    // Each line within 80 columns; a reason that does not fit goes on below.
    std::string errors;
    EXPECT_TRUE(unwrappedErrorLines(loader.errorOutput(), errors));
    EXPECT_EQ(c.errors, errors);
    EXPECT_EQ(0u, loader.output().rfind(c.output, 0)) << loader.output();
    if (c.output.empty()) {
      EXPECT_EQ("", loader.output()) << "nothing on the console";
    }
    EXPECT_EQ(loader.modesNow().c_lflag, loader.modesAtStart().c_lflag);
    EXPECT_EQ("", readBytes(port.master(), 1, deadlineIn(50ms))) << "nothing on the port";
  }
}

// A port that cannot be a serial port is refused with the name of what gave it.
TEST(CommandLineTest, K731PortIsThePortWithoutPortAndIsJudgedAsPortIs) {
  K731_SKIP_ON_WINDOWS(
      "K731_PORT names a pseudo-terminal here; the Windows program takes COM names");
  TempDir dir;
  const std::string notADevice = dir.file("not-a-device");
  writeFile(notADevice, "");
  Loader fromEnvironment(dir, {"--once", "--model", "1"}, Keyboard::kTerminal,
                         {"K731_PORT=" + notADevice});
  EXPECT_TRUE(fromEnvironment.exitsWith(2));
  EXPECT_EQ(0u, fromEnvironment.errorOutput().rfind("k731-loader: K731_PORT " + notADevice + ": "))
      << fromEnvironment.errorOutput();

  // --port wins over K731_PORT; the pseudo-terminal is taken and the run goes on to
  // the connect screen.
  PseudoTerminal port;
  Loader overridden(dir, {"--port", port.slavePath()}, Keyboard::kTerminal,
                    {"K731_PORT=" + notADevice});
  ASSERT_TRUE(overridden.shows("Then press any key to continue"));
  overridden.pressCtrlC();
  EXPECT_TRUE(overridden.exitsWith(130));

  Loader fromItsVariable(dir, {}, Keyboard::kTerminal, {"K731_PORT=" + port.slavePath()});
  ASSERT_TRUE(fromItsVariable.shows("Then press any key to continue"));
  fromItsVariable.type("x");
  const std::string listingCodeRequest("\x02\x80" "4070\x03" "80", 9);
  EXPECT_EQ(listingCodeRequest, readBytes(port.master(), listingCodeRequest.size(),
                                          deadlineIn(kHangGuard)))
      << "the listing code request on K731_PORT's port";
  fromItsVariable.pressCtrlC();
  EXPECT_TRUE(fromItsVariable.exitsWith(130));
}

// What a script reads on standard output must arrive: an output that cannot take it
// is a failure with its cause, not a quiet success.
TEST(CommandLineTest, AnUnwritableStandardOutputFailsWithStatus3AndTheCause) {
  TempDir dir;
  for (const char* action : {"--help", "--version", "--list-ports"}) {
    SCOPED_TRACE(action);
    const std::optional<FullOutputEnd> end = runWithFullOutput(dir, {action});
    if (!end) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(end->status) << "the loader did not end";
    EXPECT_EQ(3, end->status->code) << describe(*end->status);
    EXPECT_EQ("k731-loader: standard output: No space left on device\n", end->errorOutput);
  }
}

}  // namespace
}  // namespace k731e2e
