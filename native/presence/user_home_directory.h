#pragma once
#include <filesystem>
#include <optional>

namespace vantrel::presence {

// The current user's home directory as the operating system's account
// database records it (never taken from the environment). Empty when the
// account has none.
std::optional<std::filesystem::path> user_home_directory();

}  // namespace vantrel::presence
