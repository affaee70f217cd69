#include <cstdlib>

#include "environment.h"
#include "utf8_text.h"

namespace vantrel {

std::optional<std::string> environment_variable(const char* name) {
  // Environment values are bytes here; anything that is not UTF-8 counts as
  // absent, as an unpaired surrogate does on Windows.
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace vantrel
