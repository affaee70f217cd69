#pragma once
// Where this platform keeps a user's home and the CLI's usual install
// places. The order in which they are tried lives in cli_location.cpp.
#include <filesystem>
#include <optional>

namespace vantrel {

// The user's home directory, or nothing when the platform names none.
std::optional<std::filesystem::path> user_home_directory();

// The CLI inside the home's per-user program directory.
std::filesystem::path user_program_in(const std::filesystem::path& home);

// A directory with one entry per installed language-runtime version; each
// entry that holds the CLI holds it at `entry / program_in_entry`.
struct VersionedInstalls {
  std::filesystem::path root;
  std::filesystem::path program_in_entry;
};
std::optional<VersionedInstalls> versioned_installs(
    const std::optional<std::filesystem::path>& home);

// The bare program name that the operating system's program search finds.
inline constexpr const char* cli_program_name = "vantrel";

}  // namespace vantrel
