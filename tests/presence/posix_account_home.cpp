#include <pwd.h>
#include <unistd.h>

#include "account_home.h"

namespace vantrel::presence::testing {

std::filesystem::path account_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

}  // namespace vantrel::presence::testing
