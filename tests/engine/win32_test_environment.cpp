#include "test_environment.h"
#include "win32_text.h"

namespace vantrel::testing {

void set_environment_variable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win32::wide_of(name).c_str(), win32::wide_of(value).c_str());
}

void unset_environment_variable(const std::string& name) {
  SetEnvironmentVariableW(win32::wide_of(name).c_str(), nullptr);
}

}  // namespace vantrel::testing
