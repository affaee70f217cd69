#pragma once
// The home directory of the account running the tests, read through another
// route of the system than the one the presence directory uses.
#include <filesystem>

namespace vantrel::presence::testing {

// Empty when the account has none.
std::filesystem::path account_home();

}  // namespace vantrel::presence::testing
