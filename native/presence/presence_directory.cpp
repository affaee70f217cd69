#include "presence_directory.h"

#include <cstdlib>

#include "user_home_directory.h"

namespace vantrel::presence {

std::optional<std::filesystem::path> presence_directory() {
  // Unlike the CLI lookup, a value of white space only counts as set here.
  if (const char* home = std::getenv("VANTREL_HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / "presence";
  }
  if (auto home = user_home_directory()) {
    return *home / ".vantrel" / "presence";
  }
  return std::nullopt;
}

}  // namespace vantrel::presence
