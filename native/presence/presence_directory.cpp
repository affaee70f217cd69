#include "presence_directory.h"

#include "environment.h"
#include "path_text.h"
#include "user_home_directory.h"

namespace vantrel::presence {

std::optional<std::filesystem::path> presence_directory() {
  // Unlike the CLI lookup, a value of white space only counts as set here.
  if (auto home = environment_variable("VANTREL_HOME"); home && !home->empty()) {
    return path_from_utf8(*home) / "presence";
  }
  if (auto home = user_home_directory()) {
    return *home / ".vantrel" / "presence";
  }
  return std::nullopt;
}

}  // namespace vantrel::presence
