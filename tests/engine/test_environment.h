#pragma once
// Changing this process's environment in tests. Reading goes through the
// engine's environment_variable(), which sees the same variables on every
// platform (on Windows the C runtime's getenv would not see these changes).
#include <cstdint>
#include <string>

namespace vantrel::testing {

void set_environment_variable(const std::string& name, const std::string& value);
void unset_environment_variable(const std::string& name);

// Whether process `pid` no longer runs: gone, or (POSIX) a zombie nobody has
// reaped yet.
bool process_ended(std::int64_t pid);

// Whether this is a Windows program running under wine, where a few file
// system behaviours differ from Windows itself.
bool running_under_wine();

}  // namespace vantrel::testing
