#pragma once
#include <filesystem>
#include <optional>

namespace vantrel::presence {

// Where live agent sessions are recorded: "presence" inside VANTREL_HOME when
// that is set to anything non-empty (white space included), otherwise inside
// ".vantrel" in the user's home directory as the account database gives it
// ($HOME is not consulted). Empty when there is no home directory. The
// directory need not exist.
std::optional<std::filesystem::path> presence_directory();

}  // namespace vantrel::presence
