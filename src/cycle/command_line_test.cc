#include "cycle/command_line.h"

#include <gtest/gtest.h>

#include "link/serial_port_list.h"
#include "platform/program_end.h"

namespace k731 {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsOnlyItsOwnOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string port;
    std::string trace;
    bool checkReplies = true;
  };
  const Case cases[] = {
      {{}, Action::kRun, "", ""},  // the first serial port
      {{"--port", "/dev/pts/7"}, Action::kRun, "/dev/pts/7", ""},
      {{"--trace", "line.log", "--port", "/dev/pts/3"}, Action::kRun, "/dev/pts/3", "line.log"},
      {{"--port=/dev/pts/5"}, Action::kRun, "/dev/pts/5", ""},
      {{"-p", "/dev/pts/6", "--trace=line.log"}, Action::kRun, "/dev/pts/6", "line.log"},
      {{"--port=/tmp/a=b"}, Action::kRun, "/tmp/a=b", ""},  // only the first "=" splits
      {{"-p", "/dev/pts/1", "--port", "/dev/pts/2"}, Action::kUsageError, "", ""},  // which one?
      {{"--list-ports"}, Action::kListPorts, "", ""},
      {{"--port", "/dev/pts/1", "--list-ports"}, Action::kListPorts, "", ""},
      {{"--no-reply-check"}, Action::kRun, "", "", false},
      {{"--port", "/dev/pts/4", "--no-reply-check"}, Action::kRun, "/dev/pts/4", "", false},
      {{"--no-reply-check=yes"}, Action::kUsageError, "", ""},
      {{"--help"}, Action::kHelp, "", ""},
      {{"--version"}, Action::kVersion, "", ""},
      {{"--port"}, Action::kUsageError, "", ""},  // a value is missing
      {{"--port", ""}, Action::kUsageError, "", ""},
      {{"--port="}, Action::kUsageError, "", ""},
      {{"-p"}, Action::kUsageError, "", ""},
      {{"-p=/dev/pts/1"}, Action::kUsageError, "", ""},  // short options take no "="
      {{"--ports=/dev/pts/1"}, Action::kUsageError, "", ""},
      {{"--list-ports=all"}, Action::kUsageError, "", ""},
      {{"--baud", "19200"}, Action::kUsageError, "", ""},
      {{"COM1"}, Action::kUsageError, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.action, line.action);
    if (c.action == Action::kRun) {
      EXPECT_EQ(c.port, line.port);
      EXPECT_EQ(c.trace, line.traceFile);
      EXPECT_EQ(c.checkReplies, line.checkReplies);
    }
    if (c.action == Action::kUsageError) {
      EXPECT_FALSE(line.problem.empty());
    }
  }
}

// The records and the test bench: --once only with a model to answer for the operator.
TEST(CommandLineTest, ReadsTheRecordsAndTheTestBenchOptions) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string records;
    int model;
    bool once;
  };
  const Case cases[] = {
      {{}, Action::kRun, "", 0, false},
      {{"--records", "/srv/k731"}, Action::kRun, "/srv/k731", 0, false},
      {{"--records=records"}, Action::kRun, "records", 0, false},
      {{"--model", "1"}, Action::kRun, "", 1, false},
      {{"--model=2", "--once"}, Action::kRun, "", 2, true},
      {{"--once", "--model", "1", "--records", "r"}, Action::kRun, "r", 1, true},
      {{"--once"}, Action::kUsageError, "", 0, false},
      {{"--once", "--records", "r"}, Action::kUsageError, "", 0, false},
      {{"--model", "3"}, Action::kUsageError, "", 0, false},
      {{"--model", "0"}, Action::kUsageError, "", 0, false},
      {{"--model", "01"}, Action::kUsageError, "", 0, false},
      {{"--model", "1.0"}, Action::kUsageError, "", 0, false},
      {{"--model"}, Action::kUsageError, "", 0, false},
      {{"--records"}, Action::kUsageError, "", 0, false},
      {{"--records="}, Action::kUsageError, "", 0, false},
      {{"--once=yes", "--model", "1"}, Action::kUsageError, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.action, line.action);
    if (c.action == Action::kRun) {
      EXPECT_EQ(c.records, line.recordsDirectory);
      EXPECT_EQ(c.model, line.model);
      EXPECT_EQ(c.once, line.once);
    } else {
      EXPECT_FALSE(line.problem.empty());
    }
  }
  EXPECT_EQ("--once: needs --model 1 or --model 2 (or --listing FILE)",
            parseCommandLine({"--once"}).problem);
  EXPECT_EQ("--model 3: takes 1 (MX40) or 2 (MX180)", parseCommandLine({"--model", "3"}).problem);
}

// The kinds of cycle and what goes with them: --backup and --listing with a load or a
// check, neither with an identification; --once needs no model where none is asked.
TEST(CommandLineTest, ReadsTheServiceOptionsAndRefusesTheirClashes) {
  struct Case {
    std::vector<std::string> arguments;
    CycleKind kind;
    std::string backup;
    std::string listing;
    std::string problem;  // empty: taken
  };
  const Case cases[] = {
      {{}, CycleKind::kLoad, "", "", ""},
      {{"--backup", "/srv/b", "--model", "1", "--once"}, CycleKind::kLoad, "/srv/b", "", ""},
      {{"--verify-only"}, CycleKind::kVerifyOnly, "", "", ""},
      {{"--verify-only", "--backup=b"}, CycleKind::kVerifyOnly, "b", "", ""},
      {{"--listing", "kept.txt", "--once"}, CycleKind::kLoad, "", "kept.txt", ""},
      {{"--verify-only", "--listing=k.txt", "--backup", "b"}, CycleKind::kVerifyOnly, "b", "k.txt", ""},
      {{"--identify", "--once"}, CycleKind::kIdentify, "", "", ""},
      {{"--identify", "--records", "r", "--model", "2"}, CycleKind::kIdentify, "", "", ""},
      {{"--verify-only", "--verify-only"}, CycleKind::kVerifyOnly, "", "", ""},
      {{"--identify", "--verify-only"}, CycleKind::kLoad, "", "",
       "--verify-only with --identify: a cycle is one or the other"},
      {{"--verify-only", "--identify"}, CycleKind::kLoad, "", "",
       "--verify-only with --identify: a cycle is one or the other"},
      {{"--identify", "--backup", "b"}, CycleKind::kLoad, "", "",
       "--backup with --identify: nothing is read to keep"},
      {{"--listing", "k.txt", "--identify"}, CycleKind::kLoad, "", "",
       "--listing with --identify: nothing is loaded"},
      {{"--verify-only", "--once"}, CycleKind::kLoad, "", "",
       "--once: needs --model 1 or --model 2 (or --listing FILE)"},
      {{"--backup"}, CycleKind::kLoad, "", "", "--backup: needs a value"},
      {{"--listing="}, CycleKind::kLoad, "", "", "--listing: needs a value"},
      {{"--identify=yes"}, CycleKind::kLoad, "", "", "--identify: takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.problem, line.problem);
    EXPECT_EQ(c.problem.empty() ? Action::kRun : Action::kUsageError, line.action);
    if (!c.problem.empty()) continue;
    EXPECT_EQ(c.kind, line.kind);
    EXPECT_EQ(c.backup, line.backupDirectory);
    EXPECT_EQ(c.listing, line.listingFile);
  }
}

// --force decides one thing, whether a backup of another controller is loaded: it goes
// only with a load of a named listing.
TEST(CommandLineTest, ForceGoesOnlyWithTheLoadOfANamedListing) {
  const std::string refused = "--force: goes only with a load of --listing FILE";
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;  // empty: taken, with force set
  };
  const Case cases[] = {
      {{"--listing", "kept.txt", "--force"}, ""},
      {{"--force", "--once", "--listing=kept.txt", "--backup", "b"}, ""},
      {{"--force"}, refused},
      {{"--force", "--model", "1", "--once"}, refused},
      {{"--verify-only", "--listing", "kept.txt", "--force"}, refused},
      {{"--force=yes", "--listing", "kept.txt"}, "--force: takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.problem, line.problem);
    if (c.problem.empty()) {
      EXPECT_TRUE(line.force);
    }
  }
  EXPECT_FALSE(parseCommandLine({"--listing", "kept.txt"}).force);
}

// The whole command line is read before any of it is acted on: a wrong argument is
// refused wherever it stands, beside --help or --list-ports too. Each problem names
// the argument first, as the one line the operator sees says it.
TEST(CommandLineTest, ReadsTheWholeLineBeforeActingAndNamesTheWrongArgument) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string problem;  // for kUsageError
    std::string port;     // for kRun
  };
  const Case cases[] = {
      {{"--list-ports", "--bogus"}, Action::kUsageError, "--bogus: unknown option", ""},
      {{"--bogus", "--help"}, Action::kUsageError, "--bogus: unknown option", ""},
      {{"--help", "--model", "3"}, Action::kUsageError, "--model 3: takes 1 (MX40) or 2 (MX180)", ""},
      {{"-v"}, Action::kUsageError, "-v: unknown option", ""},
      {{"-h"}, Action::kHelp, "", ""},
      {{"--version", "--help"}, Action::kHelp, "", ""},
      {{"--list-ports", "--version"}, Action::kVersion, "", ""},
      {{"--once", "--list-ports"}, Action::kListPorts, "", ""},  // lists, whatever the run needs
      {{"-p/dev/pts/11"}, Action::kRun, "", "/dev/pts/11"},
      {{"-p", "/dev/pts/2", "--"}, Action::kRun, "", "/dev/pts/2"},
      {{"--", "--help"}, Action::kUsageError,
       "--help: the loader takes no arguments (a port goes with --port)", ""},
      {{"--port", "--"}, Action::kRun, "", "--"},  // the value of --port, not the end
      {{"--", "--"}, Action::kUsageError,  // only the first ends the options
       "--: the loader takes no arguments (a port goes with --port)", ""},
      {{"COM1"}, Action::kUsageError, "COM1: the loader takes no arguments (a port goes with --port)", ""},
      {{"-"}, Action::kUsageError, "-: the loader takes no arguments (a port goes with --port)", ""},
      {{"-p"}, Action::kUsageError, "-p: needs a value", ""},
      {{"-p=/dev/pts/1"}, Action::kUsageError,
       "-p=/dev/pts/1: a short option takes its value without \"=\"", ""},
      {{"--once=1", "--model", "1"}, Action::kUsageError, "--once: takes no value", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.action, line.action);
    EXPECT_EQ(c.problem, line.problem);
    if (c.action == Action::kRun) {
      EXPECT_EQ(c.port, line.port);
    }
  }
  EXPECT_EQ("Try 'k731-loader --help' for more information.\n", usageHint());
}

// One meaning per command line: a second value of an option, or a model beside a named
// listing, is refused whatever else the line holds; the same value again means nothing
// new and is taken, however it is spelled.
TEST(CommandLineTest, AnOptionGivenTwiceWithAnotherValueAndAModelBesideAListingAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;  // empty: taken
  };
  const Case cases[] = {
      {{"--model", "1", "--model", "2"},
       "--model given twice, 1 and 2: an option has one value"},
      {{"-p", "/dev/pts/1", "--port=/dev/pts/2"},
       "--port given twice, /dev/pts/1 and /dev/pts/2: an option has one value"},
      {{"--trace", "a.log", "--trace", "b.log"},
       "--trace given twice, a.log and b.log: an option has one value"},
      {{"--records", "r", "--records=s"}, "--records given twice, r and s: an option has one value"},
      {{"--backup", "b", "--backup", "c", "--once", "--model", "1"},
       "--backup given twice, b and c: an option has one value"},
      {{"--listing", "k.txt", "--listing", "l.txt"},
       "--listing given twice, k.txt and l.txt: an option has one value"},
      {{"--help", "--port", "/dev/pts/1", "-p/dev/pts/2"},  // refused beside --help too
       "--port given twice, /dev/pts/1 and /dev/pts/2: an option has one value"},
      {{"--model", "2", "--listing", "518244.txt"},
       "--model with --listing: a listing is named, so no model is asked for"},
      {{"--listing=k.txt", "--once", "--model=1"},
       "--model with --listing: a listing is named, so no model is asked for"},
      {{"--model", "1", "--model=1", "--once"}, ""},
      {{"-p/dev/pts/3", "--port", "/dev/pts/3", "--port=/dev/pts/3"}, ""},
      {{"--trace", "t", "--trace=t", "--records", "r", "--records", "r"}, ""},
      {{"--listing", "k.txt", "--listing=k.txt", "--once", "--once"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.problem, line.problem);
    if (c.problem.empty()) {
      EXPECT_EQ(Action::kRun, line.action);
    } else {
      EXPECT_EQ(Action::kUsageError, line.action);
    }
  }
  const CommandLine twice = parseCommandLine({"-p", "/dev/pts/3", "--port=/dev/pts/3", "--model",
                                              "2", "--model", "2", "--once"});
  EXPECT_EQ("/dev/pts/3", twice.port);
  EXPECT_EQ(2, twice.model);
}

// K731_PORT is the port when --port does not name one, as serial tools take theirs; an
// empty one is none. A refusal says which of the two named the port.
TEST(CommandLineTest, K731PortGivesThePortWhenThereIsNoPortOption) {
  std::string variable = "/dev/pts/13";
  const EnvironmentLookup environment = [&variable](const std::string& name) {
    return name == "K731_PORT" ? variable : std::string();
  };
  CommandLine line = parseCommandLine({}, environment);
  EXPECT_EQ("/dev/pts/13", line.port);
  EXPECT_TRUE(line.portFromEnvironment);
  EXPECT_EQ("K731_PORT /dev/pts/13: no such file"
            " (k731-loader --list-ports shows the serial ports)",
            portRefusal(line, [](const std::string&) { return std::string("no such file"); }));

  line = parseCommandLine({"--port", "/dev/pts/9"}, environment);
  EXPECT_EQ("/dev/pts/9", line.port);
  EXPECT_FALSE(line.portFromEnvironment);

  variable.clear();
  line = parseCommandLine({}, environment);
  EXPECT_EQ("", line.port);  // the first serial port
  EXPECT_FALSE(line.portFromEnvironment);
  EXPECT_NE(std::string::npos, usageText().find("K731_PORT"));
}

// The trace's first line says what and when: enough to file it with the job.
TEST(CommandLineTest, TraceHeaderGivesTheTimeTheProgramThePortAndTheLineSettings) {
  LocalTime begun;
  begun.year = 2026;
  begun.month = 12;
  begun.day = 24;
  begun.hour = 10;
  begun.minute = 15;
  begun.second = 3;
  begun.offsetSeconds = 3600;
  EXPECT_EQ(std::string("k731-loader ") + K731_VERSION +
                " line trace begun 2026-12-24T10:15:03+01:00, port /dev/pts/10, 9600 8N1",
            traceHeader("/dev/pts/10", begun));
}

// A --port is judged before any screen; the first serial port is left to every cycle.
TEST(CommandLineTest, APortThatCannotBeASerialPortIsRefusedWithPathReasonAndHint) {
  std::vector<std::string> judged;
  auto problemOf = [&judged](const std::string& path) {
    judged.push_back(path);
    return path == "/dev/null" ? std::string("character device 1:3 is not a serial port")
                               : std::string();
  };
  EXPECT_EQ("--port /dev/null: character device 1:3 is not a serial port"
            " (k731-loader --list-ports shows the serial ports)",
            portRefusal(parseCommandLine({"-p", "/dev/null"}), problemOf));
  EXPECT_EQ("", portRefusal(parseCommandLine({"--port=/dev/pts/4"}), problemOf));
  EXPECT_EQ("", portRefusal(parseCommandLine({}), problemOf));
  EXPECT_EQ(std::vector<std::string>({"/dev/null", "/dev/pts/4"}), judged);
}

// The console is refused whoever named it, the first serial port included; the line
// says which name it was and what to do.
TEST(CommandLineTest, ThePortOfTheSystemConsoleIsRefusedWhoeverNamedIt) {
  std::vector<std::string> judged;
  auto isConsole = [&judged](const std::string& path) {
    judged.push_back(path);
    return path == firstSerialPort() || path == "/dev/serial/by-path/pnp-0";
  };
  std::string variable;
  const EnvironmentLookup environment = [&variable](const std::string& name) {
    return name == "K731_PORT" ? variable : std::string();
  };
  EXPECT_EQ("k731-loader: first serial port " + firstSerialPort() +
                ": the system console; use --port DEVICE\n",
            consoleRefusal(parseCommandLine({"--once", "--model", "1"}, environment), isConsole));
  EXPECT_EQ("k731-loader: --port /dev/serial/by-path/pnp-0: the system console, not opened\n",
            consoleRefusal(parseCommandLine({"-p", "/dev/serial/by-path/pnp-0"}), isConsole));
  EXPECT_EQ("k731-loader: --port " + firstSerialPort() + ": the system console, not opened\n",
            consoleRefusal(parseCommandLine({"--port", firstSerialPort()}), isConsole));
  variable = "/dev/serial/by-path/pnp-0";
  EXPECT_EQ("k731-loader: K731_PORT /dev/serial/by-path/pnp-0: the system console, not opened\n",
            consoleRefusal(parseCommandLine({}, environment), isConsole));
  EXPECT_EQ("", consoleRefusal(parseCommandLine({"--port", "/dev/pts/4"}), isConsole));
  EXPECT_EQ(std::vector<std::string>({firstSerialPort(), "/dev/serial/by-path/pnp-0",
                                      firstSerialPort(), "/dev/serial/by-path/pnp-0",
                                      "/dev/pts/4"}),
            judged);
}

TEST(CommandLineTest, UsageNamesTheOptions) {
  std::string usage = usageText();
  // What each system calls a port and names of its own: in its system help's test.
  for (const char* option : {"-p, --port ", "--port=", "--list-ports",
                             "--trace FILE", "--no-reply-check", "--records DIR", "--model 1|2",
                             "--once", "--backup DIR", "--verify-only", "--listing FILE",
                             "--identify", "-h, --help", "--version", "K731_PORT", "NO_COLOR"}) {
    EXPECT_NE(std::string::npos, usage.find(option)) << option;
  }
  for (const char* file : {"518244.txt", "518244B.txt", "2207K4.txt", "2207K4B.txt",
                           "transfer.txt", "verif.tmp"}) {
    EXPECT_NE(std::string::npos, usage.find(file)) << file;
  }
  EXPECT_EQ(0u, versionText().find("k731-loader "));
  // A refused or silent controller gets its row too, before any model question.
  EXPECT_NE(std::string::npos, usage.find("every cycle that began reading a controller (a refused or\n"
                                          "                     silent one too)"));
}

// A check of a listing is an action of its own, like --list-ports: the cycle's options
// and their clashes do not apply to it.
TEST(CommandLineTest, CheckListingIsAnActionWithItsFile) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string checked;
  };
  const Case cases[] = {
      {{"--check-listing", "518244.txt"}, Action::kCheckListing, "518244.txt"},
      {{"--check-listing=/srv/a=b.txt"}, Action::kCheckListing, "/srv/a=b.txt"},
      {{"--once", "--check-listing", "x.txt"}, Action::kCheckListing, "x.txt"},  // no --model
      {{"--identify", "--backup", "d", "--check-listing", "x.txt"}, Action::kCheckListing,
       "x.txt"},
      {{"--check-listing", "x.txt", "--help"}, Action::kHelp, ""},
      {{"--check-listing"}, Action::kUsageError, ""},
      {{"--check-listing="}, Action::kUsageError, ""},
      {{"--check-listing", "x.txt", "--bogus"}, Action::kUsageError, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    EXPECT_EQ(c.action, line.action);
    EXPECT_EQ(c.checked, line.checkedListing);
  }
  EXPECT_NE(std::string::npos, usageText().find("  --check-listing FILE\n"));
  EXPECT_NE(std::string::npos, usageText().find("\n       k731-loader --check-listing FILE\n"));
}

// A script reads the status off the help: each number must stand with its own end.
TEST(CommandLineTest, UsageListsEachExitStatusWithItsEnd) {
  const std::string usage = usageText();
  const std::size_t table = usage.find("Exit status:\n");
  ASSERT_NE(std::string::npos, table);
  struct Row {
    int status;
    const char* end;
  };
  const Row rows[] = {
      {exit_status::kVerifiedOk, "quit after \"- Verify OK\""},
      {exit_status::kKeyboardEnded, "the keyboard input ended"},
      {exit_status::kRefused, "wrong command line"},
      {exit_status::kFatal, "fatal failure"},
      {exit_status::kControllerSilent, "CONTROLLER DOES NOT RESPOND"},
      {exit_status::kListingNotRecognised, "PARAMETER LISTING NOT RECOGNIZED"},
      {exit_status::kVerifyFailed, "quit after \"- Verify Failed\""},
      {exit_status::kErrorBox, "--once: an error box"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.end);
    std::string number = std::to_string(row.status);
    const std::size_t line = usage.find("\n  " + number + std::string(7 - number.size(), ' '), table);
    ASSERT_NE(std::string::npos, line);
    EXPECT_EQ(line + 10, usage.find(row.end, line)) << usage.substr(line);
  }
  // The ends from outside are each system's own: in its system help's test.
}

}  // namespace
}  // namespace k731
