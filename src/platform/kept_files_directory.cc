#include "platform/kept_files_directory.h"

namespace k731 {

std::string numberedName(const std::string& name, int number) {
  if (number <= 1) return name;
  const std::size_t dot = name.find('.');
  std::string numbered = name.substr(0, dot) + "-" + std::to_string(number);
  if (dot != std::string::npos) numbered += name.substr(dot);
  return numbered;
}

}  // namespace k731
