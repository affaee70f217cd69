#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "test_environment.h"

namespace vantrel::testing {

void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_variable(const std::string& name) { ::unsetenv(name.c_str()); }

bool process_ended(std::int64_t pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool running_under_wine() { return false; }

}  // namespace vantrel::testing
