#include "windows_program.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace k731e2e {

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<int> portNumbers() {
  std::vector<int> numbers;
  std::istringstream list(environmentValue("K731_WINE_PORTS"));
  std::string item;
  while (std::getline(list, item, ',')) {
    const int number = std::atoi(item.c_str());
    if (number < 1 || number > 16) throw std::runtime_error("K731_WINE_PORTS: bad port " + item);
    numbers.push_back(number);
  }
  if (numbers.empty()) {
    for (int number = 1; number <= 16; ++number) numbers.push_back(number);
  }
  return numbers;
}

// Each loader of a run takes the next port of the list, so two loaders that run at once
// (a second loader in the same folder) never share one.
int nextPortNumber() {
  static const std::vector<int> numbers = portNumbers();
  static std::size_t next = 0;
  return numbers[next++ % numbers.size()];
}

bool isPseudoTerminal(std::string_view path) { return path.starts_with("/dev/pts/"); }

}  // namespace

bool drivesWindowsProgram() { return !environmentValue("K731_E2E_WINDOWS_LOADER").empty(); }

std::string windowsPortName(int number) {
  // From COM10 on Windows knows a port only by its device name.
  const std::string name = "COM" + std::to_string(number);
  return number < 10 ? name : "\\\\.\\" + name;
}

WindowsCommand windowsCommand(std::vector<std::string> arguments) {
  const std::string wineDir = environmentValue("K731_WINE_DIR");
  if (wineDir.empty()) throw std::runtime_error("K731_E2E_WINDOWS_LOADER is set, K731_WINE_DIR is not");
  WindowsCommand command{std::string(K731_SOURCE_DIR) + "/scripts/wine-masked", {"--dir", wineDir}, ""};
  std::vector<std::string> translated;
  auto mapPort = [&](const std::string& path) {
    const int number = nextPortNumber();
    command.arguments.push_back("--port");
    command.arguments.push_back("COM" + std::to_string(number) + "=" + path);
    return windowsPortName(number);
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    const bool portOption = word == "--port" || word == "-p";
    if (portOption && i + 1 < arguments.size() && isPseudoTerminal(arguments[i + 1])) {
      translated.push_back(word);
      translated.push_back(mapPort(arguments[++i]));
    } else if (word.starts_with("--port=") && isPseudoTerminal(word.substr(7))) {
      translated.push_back("--port=" + mapPort(word.substr(7)));
    } else {
      translated.push_back(word);
    }
  }
  command.arguments.push_back(environmentValue("K731_E2E_WINDOWS_LOADER"));
  command.portGiven = portOption(translated);
  for (std::string& word : translated) command.arguments.push_back(std::move(word));
  return command;
}

std::string portOption(const std::vector<std::string>& arguments) {
  std::string port;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if ((word == "--port" || word == "-p") && i + 1 < arguments.size()) port = arguments[++i];
    if (word.starts_with("--port=")) port = word.substr(7);
  }
  return port;
}

}  // namespace k731e2e
