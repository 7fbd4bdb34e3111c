// The identity line of --identify as a script takes it: standard output holds it alone,
// whatever standard output is, and every shell there is assigns its values by eval and
// runs nothing of what a controller sent, however hostile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "windows_program.h"

namespace k731e2e {
namespace {

// The identity line's variables, in its order.
const std::vector<std::string> kVariables = {"listing_code", "variant", "serial_number",
                                             "structure_crc", "modification_level",
                                             "vref", "ve", "port"};

// Runs the loader as a script that no terminal started does, standard output to a file;
// what it wrote there.
std::string identifyToFile(const TempDir& dir, const std::string& port, int run) {
  const std::string outputPath = dir.file("identity-" + std::to_string(run) + ".line");
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildSetup setup;
  setup.arguments = {loaderPath(), "--port", port, "--identify", "--once"};
  setup.workingDirectory = dir.work();
  setup.standardOutput = output;
  setup.withoutTerminal = true;
  setup.environment = {"K731_PORT="};
  ChildProcess loader(setup);
  ::close(output);
  std::optional<ExitStatus> status = loader.waitExit(deadlineIn(kHangGuard));
  if (!status) status = loader.kill();
  EXPECT_TRUE(status->exited && status->code == 0) << describe(*status);
  return readFile(outputPath);
}

// The shells of the workstation that a script may eval the line in.
std::vector<std::string> shellsPresent() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash", "/bin/zsh", "/usr/bin/zsh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

// Evals `line` in `shell` in a directory of its own, then prints every variable as
// name=[value], one a line. What it printed, and whether anything ran: a file made in
// that directory.
struct Evaluated {
  std::map<std::string, std::string> values;
  std::string problem;
  bool somethingRan = false;
};
Evaluated evaluate(const TempDir& dir, const std::string& shell, const std::string& line,
                   int run) {
  const std::string where = dir.file("eval-" + std::to_string(run));
  ::mkdir(where.c_str(), 0755);
  writeFile(where + "/identity.line", line);
  std::string script = "eval \"$(cat identity.line)\" || exit 9\n";
  for (const std::string& name : kVariables) {
    script += "printf '%s=[%s]\\n' " + name + " \"$" + name + "\"\n";
  }
  const std::string printedPath = dir.file("eval-" + std::to_string(run) + ".out");
  const int printed = ::open(printedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildSetup setup;
  setup.arguments = {shell, "-c", script};
  setup.workingDirectory = where;
  setup.standardOutput = printed;
  setup.standardError = printed;
  ChildProcess child(setup);
  ::close(printed);
  std::optional<ExitStatus> status = child.waitExit(deadlineIn(kHangGuard));
  if (!status) status = child.kill();
  Evaluated evaluated;
  const std::string text = readFile(printedPath);
  if (!status->exited || status->code != 0) evaluated.problem = describe(*status) + ": " + text;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string entry = text.substr(start, end - start);
    const std::size_t equals = entry.find("=[");
    if (equals != std::string::npos && entry.ends_with("]")) {
      evaluated.values[entry.substr(0, equals)] = entry.substr(equals + 2, entry.size() - equals - 3);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  evaluated.somethingRan = fileExists(where + "/M") || fileExists(where + "/PW6");
  return evaluated;
}

TEST(IdentityLineTest, EveryShellAssignsTheHostileValuesAsWrittenAndRunsNothing) {
  K731_SKIP_ON_WINDOWS("the POSIX shells read the POSIX program's line");
  struct Case {
    const char* name;
    std::vector<std::string> simulator;  ///< the identity, as k731-sim's escapes
    std::map<std::string, std::string> held;  ///< what each changed variable holds
  };
  const Case cases[] = {
      {"commands in every form",
       {"--serial", "$(touch M)", "--modification", "`touch M`;", "--crc", ";>M|", "--vref",
        "&>M", "--ve", "|M "},
       {{"serial_number", "$(touch M)"}, {"modification_level", "`touch M`;"},
        {"structure_crc", ";>M|"}, {"vref", "&>M"}, {"ve", "|M "}}},
      {"quotes (the variant one too), a list with a redirection, tildes, equals signs",
       {"--listing-code", "518244'", "--serial", "SN;>PW6;:0", "--modification", "it's \"M\"#$",
        "--crc", "'\\\\''", "--vref", "~:~", "--ve", "=ls"},
       {{"variant", "'"}, {"serial_number", "SN;>PW6;:0"}, {"modification_level", "it's \"M\"#$"},
        {"structure_crc", "'\\x5c''"}, {"vref", "~:~"}, {"ve", "=ls"}}},
      {"controls and bytes that are no UTF-8",
       {"--serial", "a b\\x1b[2J\\x7fzz", "--modification", "\\x9b" "1m\\xff\\xc3\\xa9\\x0a\\x09xy",
        "--crc", "${M}", "--vref", "\\xc2\\x9b;", "--ve", "a\\x0d$"},
       {{"serial_number", "a b\\x1b[2J\\x7fzz"},
        {"modification_level", "\\x9b1m\\xff\xc3\xa9\\x0a\\x09xy"}, {"structure_crc", "${M}"},
        {"vref", "\\xc2\\x9b;"}, {"ve", "a\\x0d$"}}},
  };
  const std::vector<std::string> shells = shellsPresent();
  ASSERT_FALSE(shells.empty());
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Simulator sim(dir, c.simulator);
    ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
    const std::string line = identifyToFile(dir, sim.device(), ++run);
    ASSERT_TRUE(line.ends_with("\n") && line.find('\n') == line.size() - 1)
        << "one line alone: " << line;
    EXPECT_FALSE(fileExists(dir.workFile("M")));
    std::map<std::string, std::string> expected = {
        {"listing_code", "518244"}, {"variant", ""},     {"serial_number", "SN01234567"},
        {"structure_crc", "1A2F"},  {"modification_level", "EM02.05-A1"},
        {"vref", "100"},            {"ve", "120"},       {"port", sim.device()}};
    for (const auto& [name, value] : c.held) expected[name] = value;
    for (const std::string& shell : shells) {
      SCOPED_TRACE(shell);
      const Evaluated evaluated = evaluate(dir, shell, line, ++run);
      EXPECT_EQ("", evaluated.problem) << line;
      EXPECT_FALSE(evaluated.somethingRan) << line;
      EXPECT_EQ(expected, evaluated.values) << line;
    }
  }
}

// On a terminal, with standard output a pipe (a script's $(...)): the screens go to the
// terminal and the key is read there, and the pipe gets the line and nothing else.
TEST(IdentityLineTest, ScreensGoToTheTerminalAndTheLineAloneToStandardOutput) {
  K731_SKIP_ON_WINDOWS("/dev/tty is the POSIX program's");
  TempDir dir;
  Simulator sim(dir, {});
  ASSERT_FALSE(sim.device().empty()) << sim.errorOutput();
  int line[2];
  ASSERT_EQ(0, ::pipe2(line, O_CLOEXEC));
  Loader loader(dir, {"--port", sim.device(), "--identify"}, Keyboard::kTerminal, {}, {}, line[1]);
  ::close(line[1]);
  ASSERT_TRUE(loader.shows("Then press any key to continue"));
  loader.type(" ");
  EXPECT_TRUE(loader.shows("Electrical Modification Level:  EM02.0"));
  EXPECT_TRUE(loader.exitsWith(0)) << loader.errorOutput();
  EXPECT_EQ("listing_code=518244 variant= serial_number=SN01234567 structure_crc=1A2F "
            "modification_level=EM02.05-A1 vref=100 ve=120 port=" + sim.device() + "\n",
            readBytes(line[0], 4096, deadlineIn(kHangGuard)));
  ::close(line[0]);
  EXPECT_EQ(std::string::npos, loader.output().find("listing_code=")) << "not on the terminal";
  EXPECT_EQ("", loader.errorOutput());
}

}  // namespace
}  // namespace k731e2e
