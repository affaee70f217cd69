#pragma once
// The user's federation choices, kept in <home>/sample-engine/federation.json
// as {"enabled": {"<agent-id>": true|false, ...}}; agents not named there keep
// the data set's default.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantrel::sample {

struct FederationChoices {
  std::map<std::string, bool> enabled;
  std::optional<std::string> error;  // the file exists but cannot be used
};
FederationChoices load_federation_choices(const std::filesystem::path& home);

// Records one choice. Changes are serialised with a lock and written by
// rename, so two changes made at once both persist and a reader never sees a
// half-written file. Returns an error text, or "" on success.
std::string save_federation_choice(const std::filesystem::path& home, const std::string& agent_id,
                                   bool enabled);

}  // namespace vantrel::sample
